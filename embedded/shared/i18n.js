// The dictionary of every text the user sees, in Persian (the default, right to left) and English,
// and the page-side formatting built on it.
//
// Pages load this file as a plain script and get the global `FenwixI18n` ({create, DICTS});
// `FenwixI18n.create(lang)` gives an object with lang, dir, t, num, digits, version, size, speed,
// clock, duration and date. The native side reads the same text and takes the entries of the two
// dictionaries with a pattern, so the dictionaries must keep this form: one `'key': 'text',` entry
// per key, single quotes, a quote inside a text written as \', no other escapes, and the Persian
// dictionary, the English one and the pair of both declared in that order, each by its own name
// (the native reader finds the first such declaration, so none may be spelt out above them).
(function (root) {
  'use strict';

  // Persian.
  const fa = {
    'app.name': 'فنویکس',
    'app.tagline': 'دانلود سریع، با ادامه از همان جایی که ماند',

    'tb.add': 'افزودن لینک',
    'tb.addMore': 'راه‌های دیگر افزودن',
    'tb.addClipboard': 'افزودن لینک‌ها از کلیپ‌بورد',
    'tb.addTextFile': 'افزودن لینک‌ها از فایل متنی…',
    'tb.resume': 'ادامه',
    'tb.pause': 'توقف',
    'tb.pauseAll': 'توقف همه',
    'tb.delete': 'حذف',
    'tb.startQueue': 'شروع صف',
    'tb.stopQueue': 'توقف صف',
    'tb.scheduler': 'زمان‌بندی',
    'tb.limiter': 'محدودیت سرعت',
    'tb.whenDone': 'پس از پایان',
    'tb.settings': 'تنظیمات',
    'tb.search': 'جستجو در دانلودها',
    'tb.details': 'جزئیات',

    'drawer.tab': 'جزئیات',

    'side.status': 'وضعیت',
    'side.categories': 'دسته‌ها',
    'side.all': 'همه',
    'side.active': 'فعال',
    'side.unfinished': 'ناتمام',
    'side.failed': 'ناموفق',
    'side.finished': 'تمام‌شده',
    'side.allTypes': 'همه‌ی انواع',
    'side.speed': 'سرعت کل',
    'side.ext.on': 'افزونه‌ی مرورگر وصل است',
    'side.ext.off': 'افزونه‌ی مرورگر را اضافه کنید',

    'cat.video': 'ویدیو',
    'cat.music': 'موسیقی',
    'cat.compressed': 'فشرده',
    'cat.documents': 'اسناد',
    'cat.programs': 'برنامه‌ها',
    'cat.images': 'تصاویر',
    'cat.other': 'سایر',

    'col.name': 'نام',
    'col.size': 'حجم',
    'col.progress': 'پیشرفت',
    'col.speed': 'سرعت',
    'col.eta': 'زمان باقی‌مانده',
    'col.added': 'تاریخ افزودن',
    'col.reset': 'بازنشانی ستون‌ها',

    'st.queued': 'در صف',
    'st.connecting': 'در حال اتصال…',
    'st.downloading': 'در حال دانلود',
    'st.finishing': 'در حال تکمیل…',
    'st.paused': 'متوقف',
    'st.completed': 'کامل شد',
    'st.error': 'خطا',
    'st.retrying': 'تلاش دوباره…',
    'st.stalled': 'بدون پیشرفت',

    'err.CHANGED': 'فایل روی سرور تغییر کرده است؛ دوباره دانلودش کنید.',
    'err.LIVE': 'این یک پخش زنده است و ذخیره نمی‌شود.',
    'err.NOTFILE': 'این لینک به یک صفحه‌ی وب می‌رسد، نه به یک فایل.',
    'err.DRM': 'این ویدیو قفل کپی (DRM) دارد و ذخیره نمی‌شود.',
    'err.ENOSPC': 'فضای خالی دیسک کافی نیست.',
    'err.CERT': 'گواهی امنیتی سرور معتبر نیست.',
    'err.CERT_NAME': 'گواهی سرور به سایت دیگری تعلق دارد.',
    'err.CERT_EXPIRED': 'گواهی سرور منقضی شده است.',
    'err.http404': 'سرور می‌گوید این فایل آنجا نیست ({status}).',
    'err.http403': 'دسترسی داده نشد ({status}) — شاید لینک منقضی شده باشد.',
    'err.http401': 'سرور نام کاربری و گذرواژه می‌خواهد ({status}).',
    'err.http407': 'پروکسی نام کاربری و گذرواژه می‌خواهد ({status})؛ تنظیمات پروکسی را بررسی کنید.',
    'err.http416': 'سرور نمی‌تواند این فایل را از جایی که مانده ادامه دهد ({status})؛ دوباره دانلودش کنید.',
    'err.http429': 'سرور درخواست‌های زیادی گرفته است ({status})؛ کمی بعد دوباره امتحان کنید.',
    'err.http5xx': 'سرور به مشکل خورد ({status})؛ کمی بعد دوباره امتحان کنید.',
    'err.http': 'سرور دانلود را نپذیرفت ({status}).',
    'err.TIMEOUT': 'سرور دیگر پاسخ نداد (پایان مهلت)؛ اتصال را بررسی کنید و دوباره امتحان کنید.',
    'err.CONNECT': 'به سرور وصل نشد؛ اتصال اینترنت یا پروکسی را بررسی کنید.',
    'err.DNS': 'نام سرور پیدا نشد؛ نشانی و اتصال اینترنت را بررسی کنید.',
    'err.TLS': 'اتصال امن با سرور برقرار نشد.',
    'err.CLOSED': 'سرور اتصال را بست؛ دوباره امتحان کنید.',
    'err.REDIRECTS': 'این لینک بیش از اندازه به نشانی‌های دیگر می‌رود.',
    'err.URL': 'این لینک دانلودی نیست که فنویکس بتواند باز کند.',
    'err.NOTHLS': 'این لینک فهرست پخش یک ویدیو نیست.',
    'err.EACCES': 'فنویکس اجازه‌ی نوشتن در پوشه‌ی دانلود را ندارد؛ پوشه‌ی دیگری انتخاب کنید.',
    'err.generic': 'دانلود ناموفق بود: {msg}',

    'empty.title': 'هنوز دانلودی ندارید',
    'empty.body': 'با دکمه‌ی افزودن لینکی اضافه کنید، لینکی را کپی کنید یا در مرورگر دانلودی را شروع کنید.',
    'empty.filtered': 'هیچ دانلودی با این فیلتر جور نیست',
    'empty.hidden': '{n} دانلود با این فیلتر پنهان است',
    'empty.showAll': 'نمایش همه',

    'cm.open': 'باز کردن',
    'cm.openFolder': 'باز کردن پوشه',
    'cm.retry': 'تلاش دوباره',
    'cm.resume': 'ادامه',
    'cm.pause': 'توقف',
    'cm.startNow': 'شروع فوری',
    'cm.redownload': 'دانلود دوباره',
    'cm.refresh': 'تازه‌سازی لینک…',
    'cm.rename': 'تغییر نام…',
    'cm.copyUrl': 'کپی لینک',
    'cm.details': 'جزئیات',
    'cm.delete': 'حذف',
    'cm.deleteFile': 'حذف همراه با فایل',

    'd.url': 'نشانی',
    'd.saveTo': 'محل ذخیره',
    'd.size': 'حجم',
    'd.downloaded': 'دانلودشده',
    'd.resumable': 'قابل ادامه',
    'd.connections': 'اتصال‌ها',
    'd.avgSpeed': 'میانگین سرعت',
    'd.elapsed': 'زمان صرف‌شده',
    'd.segments': 'بخش‌ها',
    'd.speedGraph': 'نمودار سرعت',
    'd.yes': 'بله',
    'd.no': 'خیر',
    'd.unknown': 'نامعلوم',
    'd.maxConn': 'اتصال‌ها',
    'd.hlsParts': '{done} از {total} بخش',
    'd.referrer': 'صفحه‌ی ارجاع',
    'd.parts': '{n} بخش',
    'd.now': 'اکنون',
    'd.max': 'بیشینه',
    'd.added': 'تاریخ افزودن',
    'd.speed': 'سرعت',

    'sub.conns': '{n} اتصال',

    'batch.autoFolder': 'پوشه‌ی هر نوع فایل، طبق تنظیمات (خودکار)',
    'batch.title': 'دانلود لینک‌های صفحه',
    'batch.titleLinks': 'افزودن چند لینک',
    'batch.subtitle': 'فایل‌هایی را که می‌خواهید انتخاب کنید',
    'batch.filter': 'فیلتر نام یا پسوند…',
    'batch.known': 'لینک‌های قابل دانلود',
    'batch.unknown': 'لینک‌های غیرقابل تشخیص',
    'batch.more': '{n} لینک دیگر ({left} لینک مانده)',
    'batch.selectAll': 'انتخاب همه',
    'batch.allLocked': 'برای انتخاب همه، اول با فلش پایین فهرست، همه‌ی لینک‌ها را ببینید',
    'batch.selected': '{n} مورد انتخاب شده',
    'batch.addStart': 'دانلود موارد انتخابی',
    'batch.addQueue': 'فقط افزودن به صف',
    'batch.none': 'لینکی مطابق فیلتر نیست',

    'btn.ok': 'تأیید',
    'btn.cancel': 'انصراف',
    'btn.close': 'بستن',
    'btn.save': 'ذخیره',
    'btn.browse': 'انتخاب…',
    'btn.delete': 'حذف',
    'btn.apply': 'اعمال',

    'del.title': '{n} دانلود حذف شود؟',
    'del.body': 'از فهرست برداشته می‌شوند.',
    'del.withFile': 'فایل‌های دانلودشده هم حذف شوند',

    'refresh.title': 'تازه‌سازی لینک دانلود',
    'refresh.body': 'نشانی تازه‌ی این فایل را وارد کنید. دانلود از همان جایی که مانده ادامه پیدا می‌کند.',
    'refresh.browser': 'تازه‌سازی لینک از مرورگر',
    'refresh.fromBrowser': 'از مرورگر',
    'refresh.waiting': 'در انتظار مرورگر',
    'refresh.waitingHint': 'در انتظار مرورگر: سایت را باز کنید و دوباره روی همین دانلود بزنید',
    'refresh.stop': 'دیگر منتظر مرورگر نمان',

    'rename.title': 'تغییر نام فایل',

    'add.title': 'دانلود فایل',
    'add.url': 'لینک',
    'add.urlPlaceholder': 'https://…',
    'add.checking': 'در حال بررسی لینک…',
    'add.saveAs': 'نام فایل',
    'add.folder': 'ذخیره در',
    'add.sticky': 'همیشه همین مسیر',
    'add.category': 'دسته',
    'add.size': 'حجم',
    'add.resume': 'ادامه‌پذیر',
    'add.noResumeChip': 'ادامه‌ناپذیر',
    'add.quality': 'کیفیت',
    'add.start': 'شروع دانلود',
    'add.later': 'بعداً (افزودن به صف)',
    'add.startAfterQueue': 'شروع پس از صف',
    'add.connections': 'تعداد اتصال',
    'add.exists': 'فایلی با این نام در این پوشه هست؛ با نام «{name}» ذخیره می‌شود.',
    'add.html': 'این لینک به یک صفحه‌ی وب می‌رسد، نه یک فایل. اگر مطمئن نیستید، روی دکمه‌ی دانلود داخل همان صفحه کلیک کنید.',
    'add.noResume': 'این سرور از ادامه‌ی دانلود پشتیبانی نمی‌کند؛ اگر دانلود قطع شود، از اول شروع می‌شود.',
    'add.hlsNote': 'پخش جریانی (HLS) — تکه‌ها با چند اتصال دانلود و در یک فایل {ext} کنار هم قرار می‌گیرند.',
    'add.hlsAudio': 'صدای این ویدیو جداگانه پخش می‌شود و در فایل نهایی نخواهد بود.',
    'add.probeFailed': 'بررسی لینک ناموفق بود ({msg}). باز هم می‌توانید دانلود را شروع کنید.',
    'add.linkFailed': '{msg} شروع دانلود به احتمال زیاد به همین دلیل ناموفق می‌شود.',
    'add.dup': 'این لینک در فهرست شما هست: «{name}» — {status}.',
    'add.dupShow': 'نمایش در فهرست',
    'add.dupOpen': 'باز کردن فایل',
    'add.dupAgain': 'دانلود دوباره',
    'add.dupAnyway': 'در هر حال افزوده شود',
    'add.from': 'از',
    'add.duration': 'مدت',

    'set.sticky.on': 'ذخیره همیشه در همین پوشه',
    'set.sticky.off': 'دیگر همیشه از این پوشه استفاده نشود',
    'set.title': 'تنظیمات',
    'set.tab.general': 'عمومی',
    'set.tab.downloads': 'دانلودها',
    'set.tab.connection': 'اتصال',
    'set.tab.browser': 'مرورگر',
    'set.tab.updates': 'به‌روزرسانی',
    'set.tab.about': 'درباره',
    'set.tab.remote': 'کنترل از راه دور',
    'set.language': 'زبان',
    'set.theme': 'پوسته',
    'set.theme.dark': 'تیره',
    'set.theme.light': 'روشن',
    'set.theme.system': 'هماهنگ با سیستم',
    'set.closeToTray': 'با بستن پنجره، در سینی سیستم باز بماند',
    'set.startWithWindows': 'اجرا همراه با شروع سیستم',
    'set.startAtLogin': 'اجرای فنویکس هنگام ورود به حساب کاربری',
    'set.startAtLoginHint': 'فنویکس به برنامه‌هایی که میزکار هنگام ورود اجرا می‌کند ({path}) افزوده می‌شود و در سینی سیستم منتظر می‌ماند.',
    'set.popup': 'نمایش پیام پس از پایان دانلود',
    'set.sound': 'پخش صدا پس از پایان دانلود',
    'set.clipboard': 'زیر نظر گرفتن کلیپ‌بورد برای لینک‌ها',
    'set.clipboardHint': 'لینک دانلودی که کپی کنید، پنجره‌ی افزودن را باز می‌کند.',
    'set.clipboardUnwatched': 'این میزکار کپی‌های برنامه‌های دیگر را به Fenwix خبر نمی‌دهد: زیر نظر گرفتن کلیپ‌بورد به نشست X11 یا کامپوزیتوری از Wayland با پروتکل data-control (مثل Sway یا KDE Plasma) نیاز دارد.',
    'set.resumeOnStartup': 'ادامه‌ی دانلودهای ناتمام هنگام اجرا',
    'set.density': 'ردیف‌های فهرست',
    'set.density.comfortable': 'دو خطی',
    'set.density.compact': 'فشرده (یک خطی)',
    'set.downloadDir': 'پوشه‌ی دانلود',
    'set.categoryFolders': 'جدا کردن در پوشه‌های هر دسته',
    'set.categoryFolder': 'پوشه‌ی {cat}',
    'set.default': 'پیش‌فرض',
    'set.reset': 'بازنشانی',
    'set.maxConcurrent': 'دانلودهای هم‌زمان',
    'set.connections': 'اتصال برای هر دانلود',
    'set.connectionsHint': 'اتصال بیشتر معمولاً سریع‌تر است، اما برخی سرورها آن را محدود می‌کنند.',
    'set.duplicate': 'اگر فایل از قبل وجود داشت',
    'set.duplicate.rename': 'ذخیره با نام تازه',
    'set.duplicate.overwrite': 'جایگزینی فایل',
    'set.retries': 'تعداد تلاش دوباره پس از خطا',
    'set.timeout': 'مهلت پاسخ (ثانیه)',
    'set.speedLimit': 'محدودیت سرعت (KB/s)',
    'set.proxy': 'پروکسی',
    'set.proxy.system': 'پروکسی سیستم',
    'set.proxy.none': 'بدون پروکسی',
    'set.proxy.manual': 'دستی',
    'set.proxy.hint': 'دانلودها از راه این پروکسی وصل می‌شوند.',
    'set.proxy.type': 'نوع',
    'set.proxy.host': 'میزبان',
    'set.proxy.port': 'درگاه',
    'set.proxy.user': 'نام کاربری',
    'set.proxy.pass': 'گذرواژه',
    'set.userAgent': 'شناسه‌ی مرورگر (User agent)',
    'set.userAgentHint': 'برای استفاده از مقدار پیش‌فرض خالی بگذارید.',
    'set.br.enabled': 'گرفتن دانلودها از مرورگر',
    'set.br.enabledHint': 'افزونه‌ی مرورگر دانلود فایل‌هایی با نوع‌های زیر را به فنویکس می‌سپارد.',
    'set.br.dialog': 'نمایش پنجره‌ی افزودن برای دانلودهای مرورگر',
    'set.br.linkButton': 'نمایش دکمه‌ی دانلود کنار لینک فایل‌ها',
    'set.br.videoPanel': 'نمایش پنل دانلود روی ویدیوها',
    'set.br.exts': 'نوع فایل‌هایی که گرفته می‌شوند',
    'set.br.extsHint': 'با فاصله یا ویرگول جدا کنید.',
    'set.br.large': 'دانلودهای بزرگ را هم، از هر نوعی، بگیر',
    'set.br.largeHint': 'دانلودی که از اندازه‌ی زیر بزرگ‌تر باشد به فنویکس سپرده می‌شود، حتی اگر نوعش در فهرست بالا نباشد. با Alt+کلیک روی لینک، همان دانلود در مرورگر می‌ماند.',
    'set.br.largeMB': 'بزرگ‌تر از (مگابایت)',
    'set.br.install': 'نصب افزونه در کروم، اج یا بریو',
    'set.br.installLinux': 'نصب افزونه در کرومیوم، گوگل کروم، بریو، اج، اپرا یا ویوالدی',
    'set.br.step1': 'صفحه‌ی افزونه‌های مرورگر را باز کنید و حالت توسعه‌دهنده را روشن کنید.',
    'set.br.step2': 'روی «Load unpacked» بزنید.',
    'set.br.step3': 'پوشه‌ی افزونه را که در زیر آمده انتخاب کنید.',
    'set.br.step3Linux': 'پوشه‌ی افزونه را که در زیر آمده انتخاب کنید. این پوشه درون یک پوشه‌ی پنهان است: در پنجره‌ی انتخاب پوشه Ctrl+L را بزنید و نشانی آن را بچسبانید.',
    'set.br.step4': 'دکمه‌ی فنویکس در نوار ابزار مرورگر دیده می‌شود.',
    'set.br.fixedHint': 'این پوشه پس از به‌روزرسانی عوض نمی‌شود و افزونه کار می‌کند.',
    'set.br.ffInstall': 'نصب در فایرفاکس',
    'set.br.ff1': 'فنویکس می‌تواند افزونه را برایتان در فایرفاکس نصب کند.',
    'set.br.ffOr': 'یا',
    'set.br.ffNone': 'فایرفاکس روی این رایانه پیدا نشد.',
    'set.br.ffOpen': 'نصب در {name}',
    'set.br.ffFailed': 'فایرفاکس باز نشد.',
    'set.br.ffShow': 'نمایش فایل افزونه',
    'set.br.ff2': 'در فایرفاکس about:addons را باز کنید، روی چرخ‌دنده بزنید و «Install Add-on From File» را انتخاب کنید.',
    'set.br.ff3': 'فایل افزونه را که در بالا نشان داده شده انتخاب کنید.',
    'set.br.ffLinuxHint': 'فایرفاکسی که به صورت Snap یا Flatpak نصب شده اینجا پیدا نمی‌شود؛ فایل را از صفحه‌ی about:addons همان فایرفاکس باز کنید. فایرفاکس این فایل را تنها جایی برای همیشه می‌پذیرد که افزونه‌های بی‌امضا مجاز باشند (Firefox ESR یا Developer Edition با xpinstall.signatures.required برابر false).',
    'set.br.copy': 'کپی',
    'set.br.copied': 'کپی شد',
    'set.br.status.on': 'افزونه وصل است',
    'set.br.status.list': 'مرورگرهای وصل:',
    'set.br.status.off': 'افزونه هنوز وصل نشده است',
    'set.about.version': 'نسخه‌ی {v}',
    'set.about.body': 'مدیر دانلود با اتصال‌های هم‌زمان، امکان ادامه، ذخیره‌ی پخش‌های ویدیویی و پیوند با مرورگر.',
    'set.about.data': 'پوشه‌ی داده‌ها',
    'set.about.dataHint': 'تنظیمات و فهرست دانلودهای شما اینجا نگه داشته می‌شود.',

    'set.remote.body': 'همین صفحه‌ها را در هر مرورگری باز کنید، از همین رایانه یا از گوشی و رایانه‌ی دیگری در شبکه، و برنامه‌های سازگار با aria2 را به فنویکس وصل کنید.',
    'set.remote.enable': 'رابط وب و کنترل از راه دور',
    'set.remote.enableHint': 'روی درگاه {port}؛ به‌طور پیش‌فرض خاموش است.',
    'set.remote.fixed': 'این برنامه همیشه رابط وب و کنترل از راه دور را روی درگاه {port} ارائه می‌دهد.',
    'set.remote.link': 'پیوند رابط وب',
    'set.remote.linkHint': 'توکن در بخش پس از # پیوند است که هرگز به سروری فرستاده نمی‌شود. پیوند را فقط برای خودتان نگه دارید.',
    'set.remote.token': 'توکن',
    'set.remote.loopback': 'فقط از همین رایانه در دسترس است. برای دسترسی از شبکه، ⁦listenAll⁩ را در ⁦remote-control.json⁩ روشن کنید.',
    'set.remote.loopbackDaemon': 'فقط از همین رایانه در دسترس است. برای دسترسی از شبکه، ⁦fenwixd⁩ را با ⁦--rpc-listen-all⁩ اجرا کنید.',
    'set.remote.network': 'از شبکه و با TLS در دسترس است.',
    'set.remote.clear': 'از شبکه و بدون TLS در دسترس است: توکن و دانلودها رمزنگاری‌نشده از شبکه می‌گذرند.',
    'set.remote.error': 'روشن نشد: {error}',
    'set.remote.notify': 'اعلان‌های مرورگر',
    'set.remote.notifyHint': 'پایان هر دانلود را اعلام می‌کند، حتی وقتی این زبانه پنهان است.',
    'set.remote.notifyAllow': 'اجازه بده',
    'set.remote.notifyOn': 'روشن است',
    'set.remote.notifyBlocked': 'مرورگر اعلان‌ها را مسدود کرده است',

    'web.login.title': 'ورود به فنویکس',
    'web.login.body': 'این صفحه، فنویکسِ روی این رایانه یا سرور است. برای ورود، توکن کنترل از راه دور را وارد کنید.',
    'web.login.token': 'توکن',
    'web.login.go': 'ورود',
    'web.login.wrong': 'این توکن درست نیست.',
    'web.login.failed': 'برنامه پاسخ نداد. دوباره امتحان کنید.',
    'web.login.where': 'توکن در پرونده‌ی ⁦rpc-secret⁩ در پوشه‌ی داده‌ها است. پیوندی که آن را دارد در تنظیمات برنامه یا با ⁦fenwixd --help⁩ پیدا می‌شود.',
    'web.done': '«{name}» تمام شد',
    'web.failed': '«{name}» ناموفق بود',
    'web.savedIn': 'ذخیره‌شده در {dir}',
    'set.about.creator': 'ساخته‌ی',
    'set.about.creatorName': 'گروه فنویکس',
    'set.about.and': 'و',
    'set.about.coCreatorName': 'همکارانش',
    'set.about.thanks': 'سپاس از همه‌ی کسانی که فنویکس را آزمودند و مشکلات را گزارش کردند.',
    'set.about.visitBefore': 'برای خبرها و راهنما به',
    'set.about.site': 'وب‌سایت فنویکس',
    'set.about.visitAfter': 'سر بزنید.',
    'set.about.siteDesc': 'خبرها، راهنما و نسخه‌های تازه',
    'set.about.open': 'باز کردن',
    'set.up.title': 'به‌روزرسانی',
    'set.up.current': 'نسخه‌ی کنونی شما {v} است.',
    'set.up.before': 'نسخه‌های تازه در',
    'set.up.after': 'منتشر می‌شوند.',

    'pop.done': 'دانلود تمام شد',
    'pop.failed': 'دانلود ناموفق بود',
    'pop.open': 'باز کردن',
    'pop.folder': 'پوشه',
    'pop.noApp': 'برنامه‌ای برای باز کردن این فایل تعیین نشده است.',
    'pop.missing': 'فایل دیگر آنجا نیست.',

    'ad.none': 'کاری نکن',
    'ad.exit': 'خروج از فنویکس',
    'ad.sleep': 'خواب رایانه',
    'ad.shutdown': 'خاموش کردن رایانه',
    'ad.countdown.shutdown': 'رایانه تا {s} ثانیه‌ی دیگر خاموش می‌شود',
    'ad.countdown.sleep': 'رایانه تا {s} ثانیه‌ی دیگر به خواب می‌رود',
    'ad.countdown.exit': 'فنویکس تا {s} ثانیه‌ی دیگر بسته می‌شود',
    'ad.countdown.body': 'همه‌ی دانلودها تمام شدند.',
    'ad.armed': 'پس از پایان: {action}',

    'sch.title': 'زمان‌بندی',
    'sch.enable': 'شروع صف در زمان تعیین‌شده',
    'sch.start': 'زمان شروع',
    'sch.stop': 'زمان توقف',
    'sch.days': 'روزها',
    'sch.afterDone': 'پس از پایان صف',
    'sch.hint': 'زمان‌ها بر اساس ساعت همین رایانه است.',

    'day.0': 'یکشنبه',
    'day.1': 'دوشنبه',
    'day.2': 'سه‌شنبه',
    'day.3': 'چهارشنبه',
    'day.4': 'پنجشنبه',
    'day.5': 'جمعه',
    'day.6': 'شنبه',

    'lim.title': 'محدودیت سرعت',
    'lim.enable': 'محدود کردن سرعت کل دانلود',
    'lim.value': 'سقف سرعت (KB/s)',

    'tray.show': 'نمایش فنویکس',
    'tray.add': 'افزودن لینک…',
    'tray.startQueue': 'شروع صف',
    'tray.stopQueue': 'توقف همه',
    'tray.limiter': 'محدودیت سرعت',
    'tray.exit': 'خروج',
    'tray.stillRunning': 'فنویکس هنوز در پس‌زمینه باز است',
    'tray.idle': 'فنویکس — دانلودی در جریان نیست',
    'tray.active': 'فنویکس — {n} دانلود — {speed}',
    'tray.updated': 'فنویکس به نسخه‌ی {v} به‌روز شد. تنظیمات و فهرست دانلودها به این نسخه منتقل شدند.',
    'tray.replaced': 'نسخه‌ی قبلی فنویکس بسته شد و نسخه‌ی {v} جایش را گرفت.',
    'start.dataInUse': 'فنویکس باز نشد: فهرست دانلودهای {dir} در دست {program} است. آن برنامه را ببندید و فنویکس را دوباره باز کنید.',

    'toast.added': '«{name}» اضافه شد',
    'toast.clickAgain': 'حالا در مرورگر دوباره روی همین دانلود بزنید؛ فنویکس لینک تازه را می‌گیرد',
    'toast.refreshed': 'لینک تازه‌ی «{name}» رسید؛ دانلود از همان جا ادامه پیدا می‌کند',
    'toast.copied': 'لینک کپی شد',
    'toast.renameFailed': 'تغییر نام فایل ممکن نشد',
    'toast.missing': 'فایل دیگر آنجا نیست',
    'toast.openFailed': 'فایل باز نشد',
    'toast.scheduler.started': 'زمان‌بندی: صف دانلود شروع شد',
    'toast.scheduler.stopped': 'زمان‌بندی: صف دانلود متوقف شد',
    'toast.dropped': 'در آنچه رها کردید لینکی پیدا نشد',

    'u.B': 'B',
    'u.KB': 'KB',
    'u.MB': 'MB',
    'u.GB': 'GB',
    'u.TB': 'TB',
    'u.s': 'ثانیه',
    'u.m': 'دقیقه',
    'u.h': 'ساعت',
    'u.d': 'روز',

    'dlg.chooseFolder': 'انتخاب پوشه‌ی ذخیره',
    'dlg.chooseTextFile': 'انتخاب فایل متنیِ لینکها',
    'dlg.textFiles': 'فایل‌های متنی',
    'dlg.allFiles': 'همه‌ی فایل‌ها',
    'dlg.selectFolder': 'انتخاب پوشه',
    'dlg.openFile': 'باز کردن',
    'dlg.openWith': '«{name}» با کدام برنامه باز شود؟',
    'open.noApp.title': 'برنامه‌ای این فایل را باز نمی‌کند',
    'open.noApp.body': 'هیچ برنامه‌ای در این رایانه برای باز کردن {name} تعیین نشده است. برنامه‌ای انتخاب کنید یا فایل را در پوشه‌اش ببینید.',
    'open.with': 'باز کردن با…',
    'open.showInFolder': 'نمایش در پوشه',
    'ext.card.title': 'دانلودها را از مرورگر بگیرید',
    'ext.card.body': 'افزونه‌ی فنویکس دانلودهایی را که در مرورگر شروع می‌کنید به فنویکس می‌سپارد و کنار لینک فایل‌ها و روی ویدیوها دکمه‌ی دانلود می‌گذارد. افزودنش یک دقیقه طول می‌کشد.',
    'ext.card.chromium': 'کروم، کرومیوم، اج، بریو، اپرا و ویوالدی',
    'ext.card.c3': 'پوشه‌ی افزونه را انتخاب کنید: این دکمه پوشه را باز می‌کند و نشانی‌اش را کپی می‌کند تا در پنجره‌ی انتخاب پوشه بچسبانید (Ctrl+L).',
    'ext.card.folder': 'باز کردن پوشه و کپی نشانی',
    'ext.card.folderDone': 'نشانی کپی شد',
    'ext.card.firefox': 'فایرفاکس',
    'ext.card.later': 'فعلاً نه',
    'ext.card.done': 'انجام شد',
    'ext.card.again': 'این راهنما را از نوار کناری هم می‌توانید دوباره باز کنید.',
  };

  // English.
  const en = {
    'app.name': 'Fenwix',
    'app.tagline': 'Fast downloads that pick up where they stopped',

    'tb.add': 'Add URL',
    'tb.addMore': 'More ways to add',
    'tb.addClipboard': 'Add links from the clipboard',
    'tb.addTextFile': 'Add links from a text file…',
    'tb.resume': 'Resume',
    'tb.pause': 'Pause',
    'tb.pauseAll': 'Pause all',
    'tb.delete': 'Delete',
    'tb.startQueue': 'Start queue',
    'tb.stopQueue': 'Stop queue',
    'tb.scheduler': 'Scheduler',
    'tb.limiter': 'Speed limiter',
    'tb.whenDone': 'When done',
    'tb.settings': 'Settings',
    'tb.search': 'Search downloads',
    'tb.details': 'Details',

    'drawer.tab': 'Details',

    'side.status': 'Status',
    'side.categories': 'Categories',
    'side.all': 'All',
    'side.active': 'Active',
    'side.unfinished': 'Unfinished',
    'side.failed': 'Failed',
    'side.finished': 'Finished',
    'side.allTypes': 'All types',
    'side.speed': 'Total speed',
    'side.ext.on': 'Extension connected',
    'side.ext.off': 'Add the browser extension',

    'cat.video': 'Video',
    'cat.music': 'Music',
    'cat.compressed': 'Compressed',
    'cat.documents': 'Documents',
    'cat.programs': 'Programs',
    'cat.images': 'Images',
    'cat.other': 'Other',

    'col.name': 'Name',
    'col.size': 'Size',
    'col.progress': 'Progress',
    'col.speed': 'Speed',
    'col.eta': 'Time left',
    'col.added': 'Added',
    'col.reset': 'Reset columns',

    'st.queued': 'Queued',
    'st.connecting': 'Connecting…',
    'st.downloading': 'Downloading',
    'st.finishing': 'Finishing…',
    'st.paused': 'Paused',
    'st.completed': 'Completed',
    'st.error': 'Error',
    'st.retrying': 'Retrying…',
    'st.stalled': 'Stalled',

    'err.CHANGED': 'The file changed on the server; download it again.',
    'err.LIVE': 'This is a live stream and cannot be saved.',
    'err.NOTFILE': 'The link leads to a web page, not a file.',
    'err.DRM': 'This stream is copy-protected (DRM) and cannot be saved.',
    'err.ENOSPC': 'Not enough free disk space.',
    'err.CERT': 'The server\'s security certificate is not trusted.',
    'err.CERT_NAME': 'The server\'s certificate belongs to another site.',
    'err.CERT_EXPIRED': 'The server\'s certificate has expired.',
    'err.http404': 'The server says the file is not there ({status}).',
    'err.http403': 'Access denied ({status}) — the link may have expired.',
    'err.http401': 'The server asks for a user name and password ({status}).',
    'err.http407': 'The proxy asks for a user name and password ({status}); check the proxy settings.',
    'err.http416': 'The server cannot resume this file where it stopped ({status}); download it again.',
    'err.http429': 'The server is getting too many requests ({status}); try again later.',
    'err.http5xx': 'The server ran into a problem ({status}); try again later.',
    'err.http': 'The server refused the download ({status}).',
    'err.TIMEOUT': 'The server stopped answering (time-out); check your connection and try again.',
    'err.CONNECT': 'Could not reach the server; check your connection or proxy.',
    'err.DNS': 'The server’s name could not be found; check the address and your connection.',
    'err.TLS': 'A secure connection to the server could not be made.',
    'err.CLOSED': 'The server closed the connection; try again.',
    'err.REDIRECTS': 'The link forwards to other addresses too many times.',
    'err.URL': 'This is not a download link Fenwix can open.',
    'err.NOTHLS': 'The link is not a video stream’s playlist.',
    'err.EACCES': 'Fenwix may not write to the download folder; choose another folder.',
    'err.generic': 'Download failed: {msg}',

    'empty.title': 'No downloads yet',
    'empty.body': 'Add a link with the Add button, copy one, or start a download in your browser.',
    'empty.filtered': 'No downloads match this filter',
    'empty.hidden': '{n} downloads are hidden by the filter',
    'empty.showAll': 'Show all',

    'cm.open': 'Open',
    'cm.openFolder': 'Open folder',
    'cm.retry': 'Retry',
    'cm.resume': 'Resume',
    'cm.pause': 'Pause',
    'cm.startNow': 'Start now',
    'cm.redownload': 'Download again',
    'cm.refresh': 'Refresh link…',
    'cm.rename': 'Rename…',
    'cm.copyUrl': 'Copy link',
    'cm.details': 'Details',
    'cm.delete': 'Delete',
    'cm.deleteFile': 'Delete with file',

    'd.url': 'Address',
    'd.saveTo': 'Saved to',
    'd.size': 'Size',
    'd.downloaded': 'Downloaded',
    'd.resumable': 'Resumable',
    'd.connections': 'Connections',
    'd.avgSpeed': 'Average speed',
    'd.elapsed': 'Time spent',
    'd.segments': 'Segments',
    'd.speedGraph': 'Speed over time',
    'd.yes': 'Yes',
    'd.no': 'No',
    'd.unknown': 'Unknown',
    'd.maxConn': 'Connections',
    'd.hlsParts': '{done} of {total} parts',
    'd.referrer': 'Referrer',
    'd.parts': '{n} parts',
    'd.now': 'Now',
    'd.max': 'Peak',
    'd.added': 'Added',
    'd.speed': 'Speed',

    'sub.conns': '{n} connections',

    'batch.autoFolder': 'Each file type’s folder from Settings (automatic)',
    'batch.title': 'Download page links',
    'batch.titleLinks': 'Add multiple links',
    'batch.subtitle': 'Choose the files to download',
    'batch.filter': 'Filter by name or extension…',
    'batch.known': 'Downloadable links',
    'batch.unknown': 'Unrecognized links',
    'batch.more': '{n} more links ({left} left)',
    'batch.selectAll': 'Select all',
    'batch.allLocked': 'To select all, first see every link with the arrow at the bottom of the list',
    'batch.selected': '{n} selected',
    'batch.addStart': 'Download selected',
    'batch.addQueue': 'Add to queue only',
    'batch.none': 'No links match the filter',

    'btn.ok': 'OK',
    'btn.cancel': 'Cancel',
    'btn.close': 'Close',
    'btn.save': 'Save',
    'btn.browse': 'Browse…',
    'btn.delete': 'Delete',
    'btn.apply': 'Apply',

    'del.title': 'Delete {n} downloads?',
    'del.body': 'They will be removed from the list.',
    'del.withFile': 'Also delete the downloaded files',

    'refresh.title': 'Refresh download link',
    'refresh.body': 'Paste a new address for this file. The download goes on where it stopped.',
    'refresh.browser': 'Refresh from the browser',
    'refresh.fromBrowser': 'From the browser',
    'refresh.waiting': 'Waiting for the browser',
    'refresh.waitingHint': 'Waiting for the browser: open the site and click this download again',
    'refresh.stop': 'Stop waiting for the browser',

    'rename.title': 'Rename file',

    'add.title': 'Download file',
    'add.url': 'Link',
    'add.urlPlaceholder': 'https://…',
    'add.checking': 'Checking the link…',
    'add.saveAs': 'File name',
    'add.folder': 'Save to',
    'add.sticky': 'Always This Path',
    'add.category': 'Category',
    'add.size': 'Size',
    'add.resume': 'Resumable',
    'add.noResumeChip': 'Not resumable',
    'add.quality': 'Quality',
    'add.start': 'Start download',
    'add.later': 'Later (add to queue)',
    'add.startAfterQueue': 'Start after the queue',
    'add.connections': 'Connections',
    'add.exists': 'A file with this name already exists here; it will be saved as “{name}”.',
    'add.html': 'This link leads to a web page, not a file. If unsure, click the download button on that page instead.',
    'add.noResume': 'This server doesn’t support resuming; if the download is interrupted it restarts from the beginning.',
    'add.hlsNote': 'Streaming video (HLS) — chunks are fetched over several connections and joined into one {ext} file.',
    'add.hlsAudio': 'This video streams its audio separately; the saved file won’t include sound.',
    'add.probeFailed': 'Couldn’t check the link ({msg}). You can still start the download.',
    'add.linkFailed': '{msg} Starting it will most likely fail the same way.',
    'add.dup': 'Already in your list: “{name}” — {status}.',
    'add.dupShow': 'Show in the list',
    'add.dupOpen': 'Open the file',
    'add.dupAgain': 'Download again',
    'add.dupAnyway': 'Add anyway',
    'add.from': 'From',
    'add.duration': 'Length',

    'set.sticky.on': 'Always saving to this folder',
    'set.sticky.off': 'Stop always using this folder',
    'set.title': 'Settings',
    'set.tab.general': 'General',
    'set.tab.downloads': 'Downloads',
    'set.tab.connection': 'Connection',
    'set.tab.browser': 'Browser',
    'set.tab.updates': 'Updates',
    'set.tab.about': 'About',
    'set.tab.remote': 'Remote control',
    'set.language': 'Language',
    'set.theme': 'Theme',
    'set.theme.dark': 'Dark',
    'set.theme.light': 'Light',
    'set.theme.system': 'System',
    'set.closeToTray': 'Keep running in the tray when the window is closed',
    'set.startWithWindows': 'Start with the system',
    'set.startAtLogin': 'Start Fenwix when I log in',
    'set.startAtLoginHint': 'Fenwix is added to the programs your desktop starts at log-in ({path}) and waits in the tray.',
    'set.popup': 'Show a pop-up when a download finishes',
    'set.sound': 'Play a sound when a download finishes',
    'set.clipboard': 'Watch the clipboard for links',
    'set.clipboardHint': 'A copied download link opens the add dialog.',
    'set.clipboardUnwatched': 'This desktop does not tell Fenwix about copies made in other programs: watching the clipboard needs an X11 session, or a Wayland compositor with the data-control protocol (such as Sway or KDE Plasma).',
    'set.resumeOnStartup': 'Resume unfinished downloads at start',
    'set.density': 'List rows',
    'set.density.comfortable': 'Two lines',
    'set.density.compact': 'Compact (one line)',
    'set.downloadDir': 'Download folder',
    'set.categoryFolders': 'Sort into folders by category',
    'set.categoryFolder': 'Folder for {cat}',
    'set.default': 'Default',
    'set.reset': 'Reset',
    'set.maxConcurrent': 'Downloads at the same time',
    'set.connections': 'Connections per download',
    'set.connectionsHint': 'More connections are often faster, but some servers limit them.',
    'set.duplicate': 'When the file already exists',
    'set.duplicate.rename': 'Save under a new name',
    'set.duplicate.overwrite': 'Replace the file',
    'set.retries': 'Retries after an error',
    'set.timeout': 'Time-out (seconds)',
    'set.speedLimit': 'Speed limit (KB/s)',
    'set.proxy': 'Proxy',
    'set.proxy.system': 'System proxy',
    'set.proxy.none': 'No proxy',
    'set.proxy.manual': 'Manual',
    'set.proxy.hint': 'Downloads connect through this proxy.',
    'set.proxy.type': 'Type',
    'set.proxy.host': 'Host',
    'set.proxy.port': 'Port',
    'set.proxy.user': 'User name',
    'set.proxy.pass': 'Password',
    'set.userAgent': 'User agent',
    'set.userAgentHint': 'Leave empty to use the built-in one.',
    'set.br.enabled': 'Take over downloads from the browser',
    'set.br.enabledHint': 'The browser extension hands downloads of the file types below to Fenwix.',
    'set.br.dialog': 'Show the add dialog for browser downloads',
    'set.br.linkButton': 'Show a download button next to file links',
    'set.br.videoPanel': 'Show a download panel on videos',
    'set.br.exts': 'File types to take over',
    'set.br.extsHint': 'Separate them with spaces or commas.',
    'set.br.large': 'Also take large downloads, whatever their type',
    'set.br.largeHint': 'A download larger than the size below goes to Fenwix even when its type is not in the list above. Alt+click on a link still leaves that download to the browser.',
    'set.br.largeMB': 'Larger than (MB)',
    'set.br.install': 'Install the extension in Chrome, Edge or Brave',
    'set.br.installLinux': 'Install the extension in Chromium, Google Chrome, Brave, Edge, Opera or Vivaldi',
    'set.br.step1': 'Open the browser\'s extensions page and turn on developer mode.',
    'set.br.step2': 'Click “Load unpacked”.',
    'set.br.step3': 'Choose the extension folder shown below.',
    'set.br.step3Linux': 'Choose the extension folder shown below. It lies inside a hidden folder: in the folder window press Ctrl+L and paste its path.',
    'set.br.step4': 'The Fenwix button appears in the browser\'s toolbar.',
    'set.br.fixedHint': 'This folder stays the same after updates, so the extension keeps working.',
    'set.br.ffInstall': 'Install in Firefox',
    'set.br.ff1': 'Fenwix can install the extension into Firefox for you.',
    'set.br.ffOr': 'or',
    'set.br.ffNone': 'Firefox was not found on this computer.',
    'set.br.ffOpen': 'Install in {name}',
    'set.br.ffFailed': 'Firefox could not be started.',
    'set.br.ffShow': 'Show the extension file',
    'set.br.ff2': 'In Firefox open about:addons, click the gear and choose “Install Add-on From File”.',
    'set.br.ff3': 'Pick the extension file shown above.',
    'set.br.ffLinuxHint': 'Firefox installed as a Snap or Flatpak is not found here; open the file from its about:addons page instead. Firefox accepts this file permanently only where unsigned add-ons are allowed (Firefox ESR or Developer Edition with xpinstall.signatures.required set to false).',
    'set.br.copy': 'Copy',
    'set.br.copied': 'Copied',
    'set.br.status.on': 'The extension is connected',
    'set.br.status.list': 'Connected browsers:',
    'set.br.status.off': 'The extension has not connected yet',
    'set.about.version': 'Version {v}',
    'set.about.body': 'A download manager with parallel connections, resuming, video streams and browser integration.',
    'set.about.data': 'Data folder',
    'set.about.dataHint': 'Your settings and download list are kept here.',

    'set.remote.body': 'Open these pages in any browser, on this computer or on a phone or another computer of the network, and connect programs made for aria2 to Fenwix.',
    'set.remote.enable': 'Web interface and remote control',
    'set.remote.enableHint': 'On port {port}; off by default.',
    'set.remote.fixed': 'This program always serves the web interface and the remote control, on port {port}.',
    'set.remote.link': 'Web interface link',
    'set.remote.linkHint': 'The token is in the part after the #, which is never sent to a server. Keep the link to yourself.',
    'set.remote.token': 'Token',
    'set.remote.loopback': 'Reachable from this computer only. To reach it from the network, set listenAll in remote-control.json.',
    'set.remote.loopbackDaemon': 'Reachable from this computer only. To reach it from the network, start fenwixd with --rpc-listen-all.',
    'set.remote.network': 'Reachable from the network, over TLS.',
    'set.remote.clear': 'Reachable from the network without TLS: the token and the downloads cross the network unencrypted.',
    'set.remote.error': 'Could not switch on: {error}',
    'set.remote.notify': 'Browser notifications',
    'set.remote.notifyHint': 'Tells you when a download ends, also while this tab is hidden.',
    'set.remote.notifyAllow': 'Allow',
    'set.remote.notifyOn': 'On',
    'set.remote.notifyBlocked': 'The browser blocks notifications',

    'web.login.title': 'Sign in to Fenwix',
    'web.login.body': 'This page is Fenwix on this computer or on a server. Enter its remote-control token to sign in.',
    'web.login.token': 'Token',
    'web.login.go': 'Sign in',
    'web.login.wrong': 'That token is not right.',
    'web.login.failed': 'The program did not answer. Try again.',
    'web.login.where': 'The token is in the rpc-secret file of the data folder. A link that carries it is in the program’s settings, or shown by fenwixd --help.',
    'web.done': '“{name}” finished',
    'web.failed': '“{name}” failed',
    'web.savedIn': 'Saved in {dir}',
    'set.about.creator': 'Made by',
    'set.about.creatorName': 'the Fenwix team',
    'set.about.and': 'and',
    'set.about.coCreatorName': 'its contributors',
    'set.about.thanks': 'Thanks to everyone who tested Fenwix and reported problems.',
    'set.about.visitBefore': 'Visit',
    'set.about.site': 'the Fenwix website',
    'set.about.visitAfter': 'for news and help.',
    'set.about.siteDesc': 'News, help and new versions',
    'set.about.open': 'Open',
    'set.up.title': 'Updates',
    'set.up.current': 'You are using version {v}.',
    'set.up.before': 'New versions are published on',
    'set.up.after': '.',

    'pop.done': 'Download complete',
    'pop.failed': 'Download failed',
    'pop.open': 'Open',
    'pop.folder': 'Folder',
    'pop.noApp': 'No program is set to open this file.',
    'pop.missing': 'The file is no longer there.',

    'ad.none': 'Do nothing',
    'ad.exit': 'Exit Fenwix',
    'ad.sleep': 'Sleep',
    'ad.shutdown': 'Shut down',
    'ad.countdown.shutdown': 'The computer shuts down in {s} seconds',
    'ad.countdown.sleep': 'The computer goes to sleep in {s} seconds',
    'ad.countdown.exit': 'Fenwix exits in {s} seconds',
    'ad.countdown.body': 'All downloads are finished.',
    'ad.armed': 'When done: {action}',

    'sch.title': 'Scheduler',
    'sch.enable': 'Start the queue on a schedule',
    'sch.start': 'Start at',
    'sch.stop': 'Stop at',
    'sch.days': 'Days',
    'sch.afterDone': 'When the queue is done',
    'sch.hint': 'Times follow this computer\'s clock.',

    'day.0': 'Sunday',
    'day.1': 'Monday',
    'day.2': 'Tuesday',
    'day.3': 'Wednesday',
    'day.4': 'Thursday',
    'day.5': 'Friday',
    'day.6': 'Saturday',

    'lim.title': 'Speed limiter',
    'lim.enable': 'Limit the total download speed',
    'lim.value': 'Limit (KB/s)',

    'tray.show': 'Show Fenwix',
    'tray.add': 'Add URL…',
    'tray.startQueue': 'Start queue',
    'tray.stopQueue': 'Stop all',
    'tray.limiter': 'Speed limiter',
    'tray.exit': 'Exit',
    'tray.stillRunning': 'Fenwix is still running in the background',
    'tray.idle': 'Fenwix — no active downloads',
    'tray.active': 'Fenwix — {n} downloading — {speed}',
    'tray.updated': 'Fenwix was updated to version {v}. Your settings and download list were moved to this version.',
    'tray.replaced': 'The previous Fenwix was closed; version {v} took its place.',
    'start.dataInUse': 'Fenwix did not start: the download list in {dir} is in use by {program}. Close that program and start Fenwix again.',

    'toast.added': '“{name}” added',
    'toast.clickAgain': 'Now click this download again in the browser: Fenwix takes the fresh link',
    'toast.refreshed': 'A fresh link for “{name}”: the download goes on where it stopped',
    'toast.copied': 'Link copied',
    'toast.renameFailed': 'The file could not be renamed',
    'toast.missing': 'The file is no longer there',
    'toast.openFailed': 'The file could not be opened',
    'toast.scheduler.started': 'Scheduler: queue started',
    'toast.scheduler.stopped': 'Scheduler: queue stopped',
    'toast.dropped': 'No links found in what was dropped',

    'u.B': 'B',
    'u.KB': 'KB',
    'u.MB': 'MB',
    'u.GB': 'GB',
    'u.TB': 'TB',
    'u.s': 's',
    'u.m': 'm',
    'u.h': 'h',
    'u.d': 'd',

    'dlg.chooseFolder': 'Choose download folder',
    'dlg.chooseTextFile': 'Choose a text file with links',
    'dlg.textFiles': 'Text files',
    'dlg.allFiles': 'All files',
    'dlg.selectFolder': 'Select folder',
    'dlg.openFile': 'Open',
    'dlg.openWith': 'Open “{name}” with',
    'open.noApp.title': 'No program opens this file',
    'open.noApp.body': 'No program on this computer is set to open {name}. Choose one, or show the file in its folder.',
    'open.with': 'Open with…',
    'open.showInFolder': 'Show in folder',
    'ext.card.title': 'Catch downloads from your browser',
    'ext.card.body': 'The Fenwix extension hands the downloads you start in your browser to Fenwix, and adds a download button next to file links and on videos. Adding it takes a minute.',
    'ext.card.chromium': 'Chrome, Chromium, Edge, Brave, Opera and Vivaldi',
    'ext.card.c3': 'Choose the extension folder: this button opens it and copies its path, so you can paste it (Ctrl+L) in the folder window.',
    'ext.card.folder': 'Open the folder and copy its path',
    'ext.card.folderDone': 'Path copied',
    'ext.card.firefox': 'Firefox',
    'ext.card.later': 'Not now',
    'ext.card.done': 'Done',
    'ext.card.again': 'You can open these steps again from the side bar.',
  };

  const DICTS = { fa, en };

  const PERSIAN_DIGITS = '۰۱۲۳۴۵۶۷۸۹';
  const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

  function has(dict, key) {
    return Object.prototype.hasOwnProperty.call(dict, key);
  }

  function isNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  // Rounds halves away from zero to `decimals` places, as the native side does.
  function roundTo(v, decimals) {
    const f = Math.pow(10, decimals);
    return Math.sign(v) * Math.round(Math.abs(v) * f) / f;
  }

  function create(lang) {
    const code = lang === 'en' ? 'en' : 'fa';
    const isFa = code === 'fa';
    const dict = DICTS[code];

    function digits(s) {
      const text = String(s);
      if (!isFa) return text;
      return text.replace(/[0-9.]/g, (c) => (c === '.' ? '\u066B' : PERSIAN_DIGITS[c.charCodeAt(0) - 48]));
    }

    // A version such as "2.0.40" in the page's digits, its dots kept: they separate parts, they
    // are not decimal points.
    function version(v) {
      const text = String(v === undefined || v === null ? '' : v);
      return isFa ? text.replace(/[0-9]/g, (c) => PERSIAN_DIGITS[c.charCodeAt(0) - 48]) : text;
    }

    function t(key, vars) {
      let text = has(dict, key) ? dict[key] : has(en, key) ? en[key] : key;
      if (vars) {
        text = text.replace(/\{(\w+)\}/g, (_, word) => {
          const v = vars[word];
          if (v === undefined || v === null) return '';
          return typeof v === 'number' ? digits(v) : String(v);
        });
      }
      return text;
    }

    function num(n, frac) {
      if (!isNumber(n)) return '';
      return digits(n.toFixed(frac || 0));
    }

    function size(bytes) {
      if (!isNumber(bytes) || bytes < 0) return '—';
      let v = bytes;
      let unit = 0;
      while (v >= 1024 && unit < UNITS.length - 1) {
        v /= 1024;
        unit++;
      }
      const decimals = unit === 0 ? 0 : v >= 100 ? 0 : v >= 10 ? 1 : 2;
      return num(roundTo(v, decimals), decimals) + ' ' + t('u.' + UNITS[unit]);
    }

    function speed(bps) {
      if (!isNumber(bps) || bps <= 0) return '';
      return size(bps) + '/s';
    }

    function pad2(n) {
      return n < 10 ? '0' + n : String(n);
    }

    function clock(sec) {
      if (!isNumber(sec) || sec < 0) return '';
      const s = Math.round(sec);
      if (s > 99 * 3600) {
        const days = Math.floor(s / 86400);
        return isFa ? digits(days) + ' روز' : days + 'd';
      }
      const h = Math.floor(s / 3600);
      const m = Math.floor((s % 3600) / 60);
      const rest = s % 60;
      return digits(h > 0 ? h + ':' + pad2(m) + ':' + pad2(rest) : pad2(m) + ':' + pad2(rest));
    }

    function duration(sec) {
      if (!isNumber(sec) || sec < 0) return '';
      const s = Math.round(sec);
      const d = Math.floor(s / 86400);
      const h = Math.floor((s % 86400) / 3600);
      const m = Math.floor((s % 3600) / 60);
      const rest = s % 60;
      const parts = [];
      if (d > 0) parts.push([d, 'd']);
      if (h > 0) parts.push([h, 'h']);
      if (m > 0 && parts.length < 2) parts.push([m, 'm']);
      if (d === 0 && h === 0 && (rest !== 0 || parts.length === 0)) parts.push([rest, 's']);
      const shown = parts.slice(0, 2);
      if (isFa) return shown.map(([n, u]) => digits(n) + ' ' + t('u.' + u)).join(' و ');
      return shown.map(([n, u]) => n + t('u.' + u)).join(' ');
    }

    function date(ts, withTime) {
      if (ts === undefined || ts === null || ts === '' || ts === 0) return '';
      const when = new Date(ts);
      const options = { year: 'numeric', month: 'short', day: 'numeric' };
      if (withTime !== false) Object.assign(options, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
      try {
        return when.toLocaleString(isFa ? 'fa-IR' : 'en-GB', options);
      } catch (e) {
        return when.toLocaleString();
      }
    }

    return { lang: code, dir: isFa ? 'rtl' : 'ltr', t, num, digits, version, size, speed, clock, duration, date };
  }

  const FenwixI18n = { create, DICTS };
  root.FenwixI18n = FenwixI18n;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixI18n;
})(typeof globalThis !== 'undefined' ? globalThis : this);
