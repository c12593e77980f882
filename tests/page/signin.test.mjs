// Start-up and the sign-in screens, with scripted answers in place of the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

const SIGNED_OUT = { ...SIGNED_IN, signed_in: false, email: null };

test('a failing state shows a bad toast and leaves only header and footer', async () => {
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { error: 'cannot reach the Vessik server (Connection refused)' },
  });
  await page.locator('#toast').waitFor();
  assert.equal(await page.locator('#toast').innerText(), 'cannot reach the Vessik server');
  assert.equal(await page.locator('#toast .details').textContent(), 'Connection refused');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast bad');
  for (const id of ['signin', 'products', 'filters', 'account', 'app-update', 'modal']) {
    assert.equal(await page.locator('#' + id).isVisible(), false, id);
  }
  assert.equal(await page.locator('header.top').isVisible(), true);
  assert.equal(await page.locator('footer.bottom').isVisible(), true);
  // With the shell's object present the stand-in stays out of the way.
  assert.equal(await page.evaluate(() => 'zqmMock' in window), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the footer names the computer and marks a local test server', async () => {
  const cases = [
    ['http://127.0.0.1:8443', 'Version 0.4.10 · local test server'],
    ['https://localhost/', 'Version 0.4.10 · local test server'],
    ['https://api.vessik.example', 'Version 0.4.10'],
  ];
  for (const [address, expected] of cases) {
    const { context, page } = await openScripted(browser, server.url, {
      state: { value: { ...SIGNED_OUT, server: address } },
    });
    await page.locator('#signin').waitFor();
    assert.equal(await page.locator('#version').innerText(), expected, address);
    assert.equal(await page.locator('#computer').innerText(), 'This computer: Test Mac');
    await context.close();
  }
});

test('code step: a wrong code keeps the form, "Another e-mail" goes back, a right code signs in', async () => {
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_OUT },
    send_code: { value: null },
    sign_in: { error: 'wrong code' },
    products: catalogue([product('Vise')]),
  });
  await page.locator('#email-form').waitFor();
  const firstHint = await page.locator('#signin-hint').innerText();
  await page.fill('#email', '  ann@example.com  ');
  await page.click('#email-form button[type="submit"]');
  await page.locator('#code-form').waitFor();
  assert.deepEqual((await calls(page, 'send_code')).map((c) => c.args), [{ email: 'ann@example.com' }]);
  assert.equal(await page.locator('#email-form').isVisible(), false);
  assert.equal(await page.locator('#signin-hint').innerText(),
    'We sent a code to ann@example.com. It is valid for 10 minutes.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'code');

  await page.fill('#code', '123456');
  await page.press('#code', 'Enter');
  await until(page, () => document.getElementById('signin-error').textContent === 'Wrong code');
  assert.equal(await page.locator('#code-form').isVisible(), true);
  assert.equal(await page.locator('#code-form button[type="submit"]').isDisabled(), false);
  assert.deepEqual((await calls(page, 'sign_in')).map((c) => c.args), [{ email: 'ann@example.com', code: '123456' }]);

  await page.click('#other-email');
  assert.equal(await page.locator('#email-form').isVisible(), true);
  assert.equal(await page.locator('#code-form').isVisible(), false);
  assert.equal(await page.locator('#signin-error').innerText(), '');
  assert.equal(await page.locator('#signin-hint').innerText(), firstHint);

  await page.click('#email-form button[type="submit"]');
  await page.locator('#code-form').waitFor();
  await setAnswer(page, 'sign_in', { value: 'ann@example.com' });
  await page.fill('#code', '654321');
  await page.press('#code', 'Enter');
  await page.locator('.card[data-id="Vise"]').waitFor();
  assert.equal(await page.locator('#signin').isVisible(), false);
  assert.equal(await page.locator('#account-email').innerText(), 'ann@example.com');
  assert.equal(await page.locator('#filters').isVisible(), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failing send_code shows the translated error and keeps the e-mail form usable', async () => {
  const { context, page } = await openScripted(browser, server.url, {
    state: { value: SIGNED_OUT },
    send_code: { error: 'too many codes: try again in an hour' },
  });
  await page.locator('#email-form').waitFor();
  await page.click('#lang');
  await page.fill('#email', 'ann@example.com');
  await page.click('#email-form button[type="submit"]');
  await until(page, () => document.getElementById('signin-error').textContent !== '');
  assert.equal(await page.locator('#signin-error').innerText(), 'Слишком много кодов: попробуйте через час');
  assert.equal(await page.locator('#email-form button[type="submit"]').innerText(), 'Получить код');
  assert.equal(await page.locator('#email-form button[type="submit"]').isDisabled(), false);
  await context.close();
});

test('switching the language in the code step puts the first hint back, translated, and is stored', async () => {
  const { context, page } = await openScripted(browser, server.url, {
    state: { value: SIGNED_OUT },
  });
  await page.locator('#email-form').waitFor();
  await page.fill('#email', 'ann@example.com');
  await page.click('#email-form button[type="submit"]');
  await page.locator('#code-form').waitFor();
  await page.click('#lang');
  const ruHint = await page.evaluate(() => window.zqmI18n.t('No password needed: we send a 6-digit code to your e-mail.'));
  assert.notEqual(ruHint, 'No password needed: we send a 6-digit code to your e-mail.');
  assert.equal(await page.locator('#signin-hint').innerText(), ruHint);
  assert.equal(await page.locator('#lang').innerText(), 'English');
  assert.equal(await page.getAttribute('html', 'lang'), 'ru');
  assert.equal(await page.evaluate(() => localStorage.getItem('zqm-lang')), 'ru');

  await page.reload();
  await page.locator('#email-form').waitFor();
  assert.equal(await page.locator('#signin h2').innerText(), 'Вход');
  await context.close();
});

test('the privacy link opens the site page in the window language; a failure is a bad toast', async () => {
  const { context, page } = await openScripted(browser, server.url, {
    state: { value: SIGNED_OUT },
    open_site: { error: 'cannot open the browser; open this address yourself: https://vessik.example/privacy.html' },
  });
  await page.locator('#email-form').waitFor();
  await page.click('[data-site="privacy"]');
  await page.locator('#toast').waitFor();
  assert.deepEqual((await calls(page, 'open_site')).map((c) => c.args), [{ page: 'privacy', lang: 'en' }]);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast bad');
  assert.match(await page.locator('#toast').innerText(), /^cannot open the browser/);
  await context.close();
});
