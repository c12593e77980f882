// Texts of the window in English and Russian. English needs no table: every
// English text is its own key; a key may end in "#word" to tell apart two equal
// English texts that need different Russian ones.
(function () {
  'use strict';

  const STORE_KEY = 'zqm-lang';

  const RU = {
    'Sign out': 'Выйти',
    'Details': 'Подробности',
    'Busy': 'Занят',
    'Another run is working on it': 'Над ним работает другой запуск',
    'Install {name}': 'Установить {name}',
    'Update {name}': 'Обновить {name}',
    'Install {name} {v}': 'Установить {name} {v}',
    'Update {name} to {v}': 'Обновить {name} до {v}',
    'Roll back {name} to {v}': 'Откатить {name} до {v}',
    'Reinstall {name} {v}': 'Переустановить {name} {v}',
    'Uninstall {name}': 'Удалить {name}',
    'Delete presets… ({name})': 'Удалить пресеты… ({name})',
    'Show the {format} bundle of {name}': 'Показать пакет {format} {name}',
    'Enlarge the picture of {name}': 'Увеличить картинку {name}',
    'Cancel the download of {name}': 'Отменить загрузку {name}',
    '{doing} {name}': '{doing} {name}',
    '{name}: {pct}%': '{name}: {pct}%',
    '{name}: cancelled': '{name}: отменено',
    'Rolling back': 'Откат',
    'Reinstalling': 'Переустановка',
    'Clear the search': 'Очистить поиск',
    'Close the picture': 'Закрыть картинку',
    'What the system said': 'Что ответила система',
    'Offline: this needs the Vessik server': 'Нет связи: для этого нужен сервер Vessik',
    'Updating {at} of {total}': 'Обновление: {at} из {total}',
    'Cancel all': 'Отменить все',
    'Resume': 'Продолжить',
    'Resume the download of {name}': 'Продолжить загрузку {name}',
    'Resume ({kept})': 'Продолжить ({kept})',
    '{kept} of {total} MB kept': 'Уже загружено {kept} из {total} МБ',
    'Updated to {version}': 'Обновлено до версии {version}',
    '{name}: no file manager opened. The bundle is here:': '{name}: файловый менеджер не открылся. Пакет лежит здесь:',
    'Take out of the queue': 'Убрать из очереди',
    'Take {name} out of the queue': 'Убрать {name} из очереди',
    'Updated: {names}. Restart your DAW or rescan the plug-ins.': 'Обновлено: {names}. Перезапустите DAW или пересканируйте плагины.',
    'E-mail address': 'Адрес e-mail',
    'The code from the e-mail': 'Код из письма',
    'Possible in {s} s': 'Можно через {s} с',
    'Installed for every user: only an administrator can change it': 'Установлен для всех пользователей: изменить его может только администратор',
    'All': 'Все',
    'Installed#filter': 'Установленные',
    'Updates': 'Обновления',
    'Not installed#filter': 'Не установленные',
    'Free#filter': 'Бесплатные',
    'Check for updates': 'Проверить обновления',
    'Update all': 'Обновить все',
    'Update all ({n})': 'Обновить все ({n})',
    'Sign in': 'Вход',
    'Sign in#button': 'Войти',
    'Send code': 'Получить код',
    'Sending…': 'Отправляю…',
    'Signing in…': 'Вхожу…',
    'Another e-mail': 'Другая почта',
    'Privacy policy': 'Политика конфиденциальности',
    'Nothing here.': 'Здесь пусто.',
    'Cancel': 'Отмена',
    'Version {v}': 'Версия {v}',
    ' · local test server': ' · локальный тестовый сервер',
    'This computer: {name}': 'Этот компьютер: {name}',
    'We sent a code to {email}. It is valid for 10 minutes.': 'Мы отправили код на {email}. Он действует 10 минут.',
    'Checked {time}': 'Проверено {time}',
    'Offline — list from {time}': 'Нет связи — список от {time}',
    'Updates are waiting': 'Есть обновления',
    'Everything is up to date': 'Всё обновлено',
    'Equalizers': 'Эквалайзеры',
    'Dynamics': 'Динамика',
    'Saturation & Bass': 'Сатурация и бас',
    'Stereo': 'Стерео',
    'Delay': 'Дилей',
    'Guitar': 'Гитара',
    'Drums': 'Барабаны',
    'Vocal': 'Вокал',
    'Other': 'Другое',
    'Dynamic Equalizer': 'Динамический эквалайзер',
    'Vocal Leveller': 'Выравниватель вокала',
    'Stereo Compressor': 'Стереокомпрессор',
    'De-esser': 'Деэссер',
    'Limiter': 'Лимитер',
    'Analog Saturation': 'Аналоговая сатурация',
    'Stereo Widener': 'Расширитель стерео',
    'Multi-Tap Delay': 'Многоотводный дилей',
    'Drum Trigger and Sampler': 'Триггер и сэмплер барабанов',
    'Psychoacoustic Sub Enhancer': 'Психоакустическое усиление саба',
    'Vocal Pitch Correction (ARA)': 'Коррекция высоты вокала (ARA)',
    'Graphic Equalizer': 'Графический эквалайзер',
    'Drum Envelope Shaper': 'Огибающая барабанов',
    'Linear-Phase Up/Down Compressor': 'Линейно-фазовый компрессор вверх и вниз',
    'Three-Band Two-Stage Compressor': 'Трёхполосный двухуровневый компрессор',
    'Guitar Pitch Shifter and Octaver': 'Питч-шифтер и октавер для гитары',
    'FREE': 'БЕСПЛАТНО',
    'Development build': 'Сборка для разработки',
    'Update available: {v}': 'Есть обновление: {v}',
    'Not installed': 'Не установлен',
    'Coming soon': 'Скоро',
    'Install': 'Установить',
    'Update': 'Обновить',
    'DEV BUILD': 'РАЗРАБОТКА',
    'INSTALLED': 'УСТАНОВЛЕН',
    'Installing': 'Установка',
    'One moment…': 'Минуту…',
    'Installed': 'Установленная',
    'Newest': 'Новейшая',
    'Close': 'Закрыть',
    'Enlarge': 'Увеличить',
    'Previous': 'Назад',
    'Next': 'Вперёд',
    'Versions': 'Версии',
    'On this computer': 'На этом компьютере',
    'Nothing published yet.': 'Пока ничего не выпущено.',
    'Reinstall': 'Переустановить',
    'Roll back': 'Откатить',
    'newest': 'новейшая',
    'installed': 'установлена',
    'A development build is linked here': 'Здесь ссылка на сборку для разработки',
    'development build': 'сборка для разработки',
    '{n} {n|item|items}': '{n} {n|файл|файла|файлов}',
    'none': 'нет',
    'Presets & settings': 'Пресеты и настройки',
    'Uninstall': 'Удалить',
    'Delete presets…': 'Удалить пресеты…',
    '{name}: no presets or preferences on this computer': '{name}: на этом компьютере нет пресетов и настроек',
    "Delete {name}'s presets and preferences?": 'Удалить пресеты и настройки {name}?',
    'Delete': 'Удалить',
    '{name}: {notes}. Restart your DAW or rescan the plug-ins.': '{name}: {notes}. Перезапустите DAW или пересканируйте плагины.',
    'nothing to remove': 'удалять нечего',
    'Uninstall {name} from this computer? Your projects keep their settings.': 'Удалить {name} с этого компьютера? Настройки в ваших проектах сохранятся.',
    'Later': 'Позже',
    'Download': 'Скачать',
    'Update now': 'Обновить сейчас',
    'Updating…': 'Обновление…',
    'Updating… {pct}%': 'Обновление… {pct}%',
    'Vessik Plugins Manager {v} is out': 'Вышел Vessik Plugins Manager {v}',
    'The new version downloads in your browser: open it and drag the app into Applications.':
      'Новая версия скачивается в браузере: откройте её и перетащите приложение в «Программы».',
    'The new version downloads in your browser: open it and follow the installer.':
      'Новая версия скачивается в браузере: откройте её и пройдите установку.',
    'The new version downloads in your browser: unpack it and start it from its folder.':
      'Новая версия скачивается в браузере: распакуйте её и запустите из её папки.',

    // Sign-in hint, sign-out question, the panel toggle's tooltip and the
    // first line of the preset deletion dialog.
    'No password needed: we send a 6-digit code to your e-mail.':
      'Пароль не нужен: мы пришлём 6-значный код на вашу почту.',
    'Sign out? The plug-ins installed on this computer stay where they are.':
      'Выйти? Плагины, установленные на этом компьютере, останутся на месте.',
    'Versions and what is on this computer': 'Версии и что есть на этом компьютере',
    'These items go to the Trash; the plug-in itself stays.':
      'Эти файлы будут перемещены в корзину; сам плагин останется.',
    '{name}: {n} {n|item|items} moved to the Trash': '{name}: {n} {n|файл перемещён|файла перемещено|файлов перемещено} в корзину',

    // Search, cancelling, the queue of "Update all", sign-in's second chances and
    // where the files are.
    'Search': 'Поиск',
    'Plug-ins': 'Плагины',
    'Search plug-ins': 'Искать плагины',
    'Filter': 'Фильтр',
    'Cancel download': 'Отменить загрузку',
    'Cancelled': 'Отменено',
    '{done} of {total} MB': '{done} из {total} МБ',
    '{done} of {total} MB · {speed} MB/s': '{done} из {total} МБ · {speed} МБ/с',
    'Queued': 'В очереди',
    '{n} updated': '{n} {n|плагин обновлён|плагина обновлено|плагинов обновлено}',
    '{n} failed': '{n} {n|ошибка|ошибки|ошибок}',
    '{n} cancelled': '{n} {n|отменён|отменено|отменено}',
    'Send code again': 'Отправить код ещё раз',
    'Send code again ({s})': 'Отправить код ещё раз ({s})',
    'We sent a new code to {email}.': 'Мы отправили новый код на {email}.',
    'Enter your e-mail address, like you@example.com': 'Введите адрес почты, например you@example.com',
    'Enter the 6-digit code from the e-mail': 'Введите 6-значный код из письма',
    'Show': 'Показать',
    'Show in the file manager': 'Показать в файловом менеджере',
    'Close the message': 'Закрыть сообщение',
  };

  // Whole messages of the native side and the server.
  const MESSAGES = {
    'not an e-mail address': 'это не адрес почты',
    'sign in first': 'сначала войдите',
    'the session has ended: sign in again': 'сессия закончилась: войдите снова',
    'no such product': 'нет такого плагина',
    'too many codes: try again in an hour': 'слишком много кодов: попробуйте через час',
    'no valid code: ask for a new one': 'действующего кода нет: запросите новый',
    'too many wrong codes: ask for a new one': 'слишком много неверных кодов: запросите новый',
    'wrong code': 'неверный код',
    'no token': 'сервер не прислал сессию',
    'installing is not ready on this system yet': 'установка на этой системе пока не готова',
    'the download is damaged (checksum): try again': 'загрузка повреждена (контрольная сумма): попробуйте ещё раз',
    'cannot unpack the download': 'не удалось распаковать загрузку',
    'no such page': 'нет такой страницы',
    'this is the newest version': 'это и так новейшая версия',
    'the update is not signed by Vessik: not installed': 'обновление не подписано Vessik: не установлено',
    'Windows did not let the update run (administrator rights not given)':
      'Windows не дала запустить обновление (права администратора не даны)',
    "installed by the system's package manager: update it there":
      'установлено системным менеджером пакетов: обновляйте его там',
    'this copy of the app cannot replace itself: download the new version':
      'эта копия приложения не может заменить себя: скачайте новую версию',
    'cannot open the downloaded disk image': 'не удалось открыть скачанный образ',
    'the disk image has no app': 'в образе нет приложения',
    'the disk image holds another version': 'в образе другая версия',
    'updating by itself is not ready on this system yet': 'самообновление на этой системе пока не готово',
    'the server sent a strange download address': 'сервер прислал странный адрес загрузки',
    'cannot reach the Vessik server': 'нет связи с сервером Vessik',
    'download failed': 'загрузка не удалась',
  };

  const VERBS = { replace: 'заменить', install: 'установить', remove: 'удалить', delete: 'удалить' };

  // Messages with parts carried over (paths, names, reasons), tried in order; each
  // pattern must match the whole message. [\s\S] because reasons may span lines.
  const PATTERNS = [
    [/^server error (\d+)$/, (m) => 'ошибка сервера ' + m[1]],
    [/^cannot reach the Vessik server \(([\s\S]*)\)$/, (m) => 'нет связи с сервером Vessik (' + m[1] + ')'],
    [/^cannot open the browser; open this address yourself: ([\s\S]*)$/,
      (m) => 'не удалось открыть браузер; откройте этот адрес сами: ' + m[1]],
    [/^download failed \(([\s\S]*)\)$/, (m) => 'загрузка не удалась (' + m[1] + ')'],
    [/^the download has no ([\s\S]*) plug-in$/, (m) => 'в загрузке нет плагина ' + m[1]],
    // The path ends at the first ": " (the lazy group stops there when a reason follows).
    [/^cannot (replace|install|remove|delete) ([\s\S]+?)(?:: ([\s\S]*))?$/,
      (m) => 'не удалось ' + VERBS[m[1]] + ' ' + m[2] + (m[3] === undefined ? '' : ': ' + m[3])],
    [/^(VST3|AU): a development link, left alone$/, (m) => m[1] + ': ссылка на сборку для разработки, не тронута'],
    [/^(VST3|AU) removed$/, (m) => m[1] + ' удалён'],
    [/^another run is working on ([\s\S]+?)( \(pid \d+\))?$/, (m) => 'над ' + m[1] + ' работает другой запуск' + (m[2] || '')],
    [/^in use by ([\s\S]+): (restart it afterwards|left for the next run)$/,
      (m) => 'занят программой ' + m[1] + ': ' + (m[2] === 'restart it afterwards' ? 'перезапустите её после' : 'оставлен до следующего запуска')],
    [/^cannot copy the new version next to ([\s\S]*)$/, (m) => 'не удалось положить новую версию рядом с ' + m[1]],
    [/^Windows did not let the plug-in into ([\s\S]*) \(administrator rights not given, or a DAW holds the plug-in: close it and try again\)$/,
      (m) => 'Windows не пустила плагин в ' + m[1] +
        ' (права администратора не даны, или плагин занят DAW: закройте её и попробуйте ещё раз)'],
  ];

  let lang = 'en';
  try {
    if (window.localStorage.getItem(STORE_KEY) === 'ru') lang = 'ru';
  } catch (e) {
    // Storage may be unavailable: English for this run.
  }

  function ruForm(n, forms) {
    if (forms.length < 3) return n === 1 ? forms[0] : forms[1];
    const a = Math.abs(n % 100);
    const b = a % 10;
    if (a >= 11 && a <= 19) return forms[2];
    if (b === 1) return forms[0];
    if (b >= 2 && b <= 4) return forms[1];
    return forms[2];
  }

  const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  function t(key, values) {
    const vals = values || {};
    const k = String(key);
    let text = lang === 'ru' && own(RU, k) && RU[k] ? RU[k] : k.split('#')[0];
    text = text.replace(/\{(\w+)\|([^{}]*)\}/g, (_, name, forms) => {
      const n = own(vals, name) ? Number(vals[name]) : NaN;
      const list = forms.split('|');
      if (lang === 'ru') return ruForm(n, list);
      return n === 1 ? list[0] : (list.length > 1 ? list[1] : list[0]);
    });
    return text.replace(/\{(\w+)\}/g, (whole, name) => (own(vals, name) ? String(vals[name]) : whole));
  }

  function message(value) {
    const text = value == null ? '' : String(value);
    if (lang !== 'ru') return text;
    if (own(MESSAGES, text)) return MESSAGES[text];
    for (const [pattern, replace] of PATTERNS) {
      const m = pattern.exec(text);
      if (m) return replace(m);
    }
    return text;
  }

  window.zqmI18n = Object.freeze({
    t,
    message,
    get lang() {
      return lang;
    },
    set lang(value) {
      lang = value === 'ru' ? 'ru' : 'en';
      try {
        window.localStorage.setItem(STORE_KEY, lang);
      } catch (e) {
        // Not stored: the choice holds for this run only.
      }
    },
    keys: () => Object.keys(RU),
  });
})();
