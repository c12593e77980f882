// Stand-in for the native commands when the page is opened in a plain browser,
// so that the layout can be looked at without the application. Inside the
// application window the shell's object exists and this script does nothing.
(function () {
  'use strict';
  if (window.zqmShell) return;

  const DAY = 86400;
  const loaded = Math.floor(Date.now() / 1000);
  const EMAIL = 'musician@example.com';

  function release(version, daysAgo, notes) {
    return {
      version,
      platform: 'macos',
      url: '',
      sha256: '',
      size: 3800000 + 400000 * version.length,
      notes: notes || '',
      created: loaded - daysAgo * DAY,
      signature: '',
    };
  }

  function product(id, name, description, category, opts) {
    const history = opts.releases.map((r) => release(r[0], r[1], r[2]));
    return {
      id,
      name,
      description,
      category,
      free: opts.free === true,
      installed: { vst3: opts.vst3 || null, au: opts.au || null },
      latest: history.length ? history[0] : null,
      history,
    };
  }

  // One sample for every state a card can be in, named after the sample catalogue.
  const catalogue = [
    product('Contour', 'Contour', 'Dynamic Equalizer', 'Equalizers', {
      vst3: '0.5.4', au: '0.5.4',
      releases: [
        ['0.5.5', 1, 'Faster band solo.\nFixed a click when bypassing.'],
        ['0.5.4', 9, ''],
        ['0.5.3', 20, 'Sidechain filter.'],
      ],
    }),
    product('Ladder', 'Ladder EQ', 'Graphic Equalizer', 'Equalizers', {
      free: true, vst3: 'dev', releases: [['1.9.1', 7]],
    }),
    product('Vise', 'Vise', 'Stereo Compressor', 'Dynamics', {
      vst3: '1.9.0', au: '1.9.0', releases: [['1.9.0', 5]],
    }),
    product('Ceiling', 'Ceiling', 'Limiter', 'Dynamics', { releases: [['0.23.1', 2]] }),
    product('Tandem', 'Tandem', 'Linear-Phase Up/Down Compressor', 'Dynamics', { releases: [['0.9.0', 8]] }),
    product('Undertow', 'Undertow', 'Psychoacoustic Sub Enhancer', 'Saturation & Bass', { releases: [['0.4.0', 0]] }),
    product('Span', 'Span Wide', 'Stereo Widener', 'Stereo', { free: true, releases: [['0.8.0', 0]] }),
    product('Echoes', 'Echoes', 'Multi-Tap Delay', 'Delay', {
      vst3: '1.2.0', au: '1.2.0', releases: [['1.2.1', 0, 'Test build.'], ['1.2.0', 6]],
    }),
    product('Strike', 'Strike', 'Drum Trigger and Sampler', 'Drums', {
      vst3: '1.6.1', au: '1.6.1', releases: [['1.6.1', 4]],
    }),
    product('Snap', 'Snap', 'Drum Envelope Shaper', 'Drums', { releases: [['0.19.1', 3]] }),
    product('Rider', 'Rider', 'Vocal Leveller', 'Vocal', {
      vst3: '1.3.0', au: '1.3.0', releases: [['1.3.0', 0], ['1.2.1', 5]],
    }),
    product('Hush', 'Hush', 'De-esser', 'Vocal', { free: true, releases: [['0.4.0', 7]] }),
    product('Drop', 'Drop', 'Guitar Pitch Shifter and Octaver', 'Saturation & Bass', {
      vst3: '0.28.0', releases: [['0.28.0', 1]],
    }),
  ];

  const signinSwitch = String(window.location.search).includes('signin');

  // The answer of an application that cannot reach the server but kept its last list:
  // "?offline" starts that way, and zqmMock.offline switches it.
  const offlineSince = new Date((loaded - 2 * 3600) * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
  const OFFLINE_REASON = 'cannot reach the Vessik server (Could not connect to server)';

  const copy = (value) => JSON.parse(JSON.stringify(value));
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const listeners = {};
  const emit = (event, payload) => (listeners[event] || []).forEach((handler) => handler({ payload }));
  const cancels = new Set(); // "install/<id>" or "app" while asked to stop

  // A download of `total` bytes in steps, telling its progress, stopped by a cancel.
  async function download(key, event, product, total, steps, pause) {
    cancels.delete(key);
    running.add(key);
    try {
      for (let i = 1; i <= steps; i++) {
        await wait(pause);
        if (cancels.has(key)) throw 'cancelled';
        const payload = { done: Math.round((total * i) / steps), total };
        if (product) payload.product = product;
        emit(event, payload);
      }
    } finally {
      running.delete(key);
      cancels.delete(key);
    }
  }
  const running = new Set();

  // The folders the samples would be in, and a size on disk for each bundle.
  const FOLDERS = { vst3: '/Library/Audio/Plug-Ins/VST3', au: '/Library/Audio/Plug-Ins/Components' };
  function places(p) {
    const out = {};
    for (const format of ['vst3', 'au']) {
      out[format] = p.installed[format] ? { folder: FOLDERS[format], size: 18300000 + 1000 * p.id.length } : null;
    }
    return out;
  }

  const mock = {
    codes: undefined,
    offline: String(window.location.search).includes('offline'),
    // How long the stand-in's downloads take, in steps of this many milliseconds.
    stepMs: 150,
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
    },
    async invoke(name, args) {
      const a = args || {};
      switch (name) {
        case 'state':
          return {
            signed_in: !signinSwitch,
            email: signinSwitch ? null : EMAIL,
            computer: 'Studio Mac',
            server: 'mock',
            version: '0.1.0',
          };
        case 'products': {
          const answer = { email: EMAIL, products: copy(catalogue) };
          if (mock.offline) answer.offline = { saved: offlineSince, reason: OFFLINE_REASON };
          return answer;
        }
        case 'install': {
          const p = catalogue.find((x) => x.id === a.product);
          if (!p) throw 'no such product';
          const version = a.release ? a.release.version : p.latest && p.latest.version;
          const size = (a.release && a.release.size) || 4000000;
          await download('install/' + p.id, 'install-progress', p.id, size, 12, mock.stepMs);
          p.installed = { vst3: version, au: version };
          return ['VST3 ' + version, 'AU ' + version];
        }
        case 'prefs_files':
          return [
            '/Users/studio/Library/Application Support/Vessik/' + a.name + '/' + a.name + '.settings',
            '/Users/studio/Library/Audio/Presets/Vessik/' + a.name + '/Default.vstpreset',
          ];
        case 'delete_prefs':
          return [a.name + '.settings', 'Default.vstpreset'];
        case 'cancel_install':
          if (running.has('install/' + a.product)) cancels.add('install/' + a.product);
          return null;
        case 'cancel_app_update':
          if (running.has('app')) cancels.add('app');
          return null;
        case 'bundle_places': {
          const p = catalogue.find((x) => x.id === a.product);
          if (!p) throw 'no such product';
          return places(p);
        }
        case 'reveal':
          console.log(name, a);
          return null;
        case 'app_update':
          return {
            version: '0.3.0',
            platform: 'macos',
            url: '',
            sha256: '',
            size: 5000000,
            notes: 'Faster catalogue loading.',
            created: Math.floor(Date.now() / 1000),
            signature: 'c2FtcGxlIHNpZ25hdHVyZQ==',
          };
        case 'download_app':
          return null;
        case 'can_self_update':
          return true;
        case 'self_update':
          // Waits as if the new copy were on its way, until it is cancelled.
          running.add('app');
          while (!cancels.has('app')) await wait(mock.stepMs);
          running.delete('app');
          cancels.delete('app');
          throw 'cancelled';
        case 'send_code':
          mock.codes = (mock.codes || 0) + 1;
          await wait(800);
          return null;
        case 'open_site':
          console.log(name, a);
          return null;
        default:
          return null;
      }
    },
  };

  window.zqmMock = mock;
})();
