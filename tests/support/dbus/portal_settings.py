"""The desktop portal's Settings interface for tests, holding only the colour scheme.

Parameter "color-scheme": 0 no preference, 1 dark, 2 light. A test changes it through
app.fenwix.Test.SetColorScheme, which emits SettingChanged like the real portal.
"""

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.scheme = int(parameters.get('color-scheme', 0))
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(2)})
    mock.AddMethods(MAIN_IFACE, [
        ('ReadOne', 'ss', 'v', 'ret = dbus.UInt32(self.scheme)'),
        ('Read', 'ss', 'v', 'ret = dbus.UInt32(self.scheme, variant_level=1)'),
    ])
    mock.AddMethod('app.fenwix.Test', 'SetColorScheme', 'u', '',
                   'self.scheme = int(args[0]); '
                   'self.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv", '
                   '["org.freedesktop.appearance", "color-scheme", dbus.UInt32(args[0])])')
