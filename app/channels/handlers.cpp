#include "app/desktop/app.h"

namespace app {

// The page channels: each name maps to the handler that answers it. The windows' pages are not
// built yet, so no channel exists.
void registerHandlers(App& app) { app.Handlers().clear(); }

}  // namespace app
