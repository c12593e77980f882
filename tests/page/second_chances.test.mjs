// Second chances: sending the code again after a countdown, a wrong code typed
// again, the page's own check of the e-mail, and error messages that stay to be
// read and copied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

const SIGNED_OUT = { ...SIGNED_IN, signed_in: false, email: null };
const CLOCK = new Date('2026-03-02T10:00:00');

async function openSignIn(answers = {}, options = {}) {
  const opened = await openScripted(browser, server.url,
    { state: { value: SIGNED_OUT }, send_code: { value: null }, ...answers }, options);
  await opened.page.locator('#email-form').waitFor();
  return opened;
}

async function toCodeStep(page, email = 'ann@example.com') {
  await page.fill('#email', email);
  await page.click('#email-form button[type="submit"]');
  await page.locator('#code-form').waitFor();
}

const resend = (page) => page.evaluate(() => {
  const b = document.getElementById('resend');
  return [b.textContent, b.disabled];
});
const focused = (page) => page.evaluate(() => document.activeElement?.id);

test('"Send code again" counts down 30 s, then sends to the same address and counts again', async () => {
  const { context, page, errors } = await openSignIn({}, { clock: CLOCK });
  await toCodeStep(page);
  assert.deepEqual(await resend(page), ['Send code again (30)', true]);
  await page.clock.runFor(1000);
  assert.deepEqual(await resend(page), ['Send code again (29)', true]);
  await page.clock.runFor(28000);
  assert.deepEqual(await resend(page), ['Send code again (1)', true]);
  await page.clock.runFor(1000);
  assert.deepEqual(await resend(page), ['Send code again', false]);
  await page.clock.runFor(5000);
  assert.deepEqual(await resend(page), ['Send code again', false]);

  await page.fill('#code', '123');
  await page.click('#resend');
  await until(page, () => document.getElementById('resend').textContent === 'Send code again (30)');
  assert.deepEqual((await calls(page, 'send_code')).map((c) => c.args), [{ email: 'ann@example.com' }, { email: 'ann@example.com' }]);
  assert.equal(await page.locator('#signin-hint').innerText(), 'We sent a new code to ann@example.com.');
  assert.equal(await page.inputValue('#code'), '');
  assert.equal(await focused(page), 'code');
  assert.equal(await page.locator('#resend').isDisabled(), true);

  // In Russian, down to the end; a failing resend says why and may be tried again at once.
  await page.click('#lang');
  assert.deepEqual(await resend(page), ['Отправить код ещё раз (30)', true]);
  await page.clock.runFor(10000);
  assert.deepEqual(await resend(page), ['Отправить код ещё раз (20)', true]);
  await page.clock.runFor(20000);
  assert.deepEqual(await resend(page), ['Отправить код ещё раз', false]);
  await setAnswer(page, 'send_code', { error: 'too many codes: try again in an hour' });
  await page.click('#resend');
  await until(page, () => document.getElementById('signin-error').textContent !== '');
  assert.equal(await page.locator('#signin-error').innerText(), 'Слишком много кодов: попробуйте через час');
  assert.deepEqual(await resend(page), ['Отправить код ещё раз', false]);
  assert.equal((await calls(page, 'send_code')).length, 3);

  // Another address: its code starts a fresh countdown, and a resend goes to it.
  await setAnswer(page, 'send_code', { value: null });
  await page.click('#other-email');
  await toCodeStep(page, 'bob@example.com');
  assert.deepEqual(await resend(page), ['Отправить код ещё раз (30)', true]);
  await page.clock.runFor(30000);
  await page.click('#resend');
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'send_code').length === 5);
  assert.deepEqual((await calls(page, 'send_code'))[4].args, { email: 'bob@example.com' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a wrong code empties the field and puts the cursor back in it, with the reason in the window\'s language', async () => {
  const { context, page, errors } = await openSignIn({ sign_in: { error: 'wrong code' } });
  await toCodeStep(page);
  for (const [lang, reason] of [['en', 'Wrong code'], ['ru', 'Неверный код']]) {
    if (lang === 'ru') await page.click('#lang');
    await page.fill('#code', '654321');
    await page.click('#code-form button[type="submit"]');
    await until(page, (r) => document.getElementById('signin-error').textContent === r, reason);
    assert.equal(await page.inputValue('#code'), '');
    assert.equal(await focused(page), 'code');
    // Typing again needs no click.
    await page.keyboard.type('111');
    assert.equal(await page.inputValue('#code'), '111');
  }
  assert.deepEqual((await calls(page, 'sign_in')).map((c) => c.args.code), ['654321', '654321']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the page checks the e-mail and the code itself, in the window\'s language, and calls nothing', async () => {
  const { context, page, errors } = await openSignIn();
  assert.deepEqual(await page.evaluate(() => ['email-form', 'code-form'].map((id) => document.getElementById(id).noValidate)),
    [true, true]);
  const EMAIL = {
    en: 'Enter your e-mail address, like you@example.com',
    ru: 'Введите адрес почты, например you@example.com',
  };
  // The browser's bubble in the browser's language would come from reportValidity.
  await page.evaluate(() => {
    window.__bubbles = 0;
    for (const proto of [HTMLFormElement.prototype, HTMLInputElement.prototype]) {
      const own = proto.reportValidity;
      proto.reportValidity = function () {
        window.__bubbles += 1;
        return own.call(this);
      };
    }
  });
  // [language, what is typed, how it is sent]
  const cases = [['en', '', 'click'], ['en', 'nope', 'Enter'], ['ru', 'nope', 'click'], ['ru', '', 'Enter']];
  for (const [lang, typed, how] of cases) {
    if ((await page.evaluate(() => document.documentElement.lang)) !== lang) await page.click('#lang');
    await page.fill('#email', typed);
    await page.locator('#signin h2').click(); // the focus leaves the field
    if (how === 'click') await page.click('#email-form button[type="submit"]');
    else await page.press('#email', 'Enter');
    await until(page, (t) => document.getElementById('signin-error').textContent === t, EMAIL[lang]);
    assert.equal(await focused(page), 'email', `${lang} "${typed}"`);
    assert.equal(await page.evaluate(() => window.__bubbles), 0, 'no browser bubble asked for');
    assert.equal(await page.locator('#email-form button[type="submit"]').isDisabled(), false);
    await page.evaluate(() => { document.getElementById('signin-error').textContent = ''; });
  }
  assert.equal((await calls(page, 'send_code')).length, 0);

  // The code step: an empty code is the page's own message too.
  await toCodeStep(page);
  assert.equal(await page.locator('#signin-error').innerText(), '');
  await page.click('#code-form button[type="submit"]');
  await until(page, () => document.getElementById('signin-error').textContent !== '');
  assert.equal(await page.locator('#signin-error').innerText(), 'Введите 6-значный код из письма');
  assert.equal(await focused(page), 'code');
  await page.click('#lang');
  await page.press('#code', 'Enter');
  await until(page, () => document.getElementById('signin-error').textContent === 'Enter the 6-digit code from the e-mail');
  assert.equal((await calls(page, 'sign_in')).length, 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an error message stays until closed and its text can be copied, the libraries\' words apart; a normal message goes by itself', async () => {
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN }, products: catalogue([product('Vise')]),
  }, { clock: CLOCK });
  await page.locator('.card').waitFor();
  const toast = page.locator('#toast');
  const REASON = 'cannot reach the Vessik server (Connection refused: os error 111)';
  const checkGiving = async (answer) => {
    await setAnswer(page, 'products', answer);
    await page.click('#check-now');
  };

  // A normal message: no close button, gone after 3.5 s.
  await checkGiving(catalogue([product('Vise')]));
  await until(page, () => document.querySelector('#toast .words')?.textContent === 'Everything is up to date');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  assert.equal(await toast.locator('.close').isVisible(), false);
  await page.clock.runFor(3000);
  assert.equal(await toast.isVisible(), true);

  // An error before the normal one has gone: the normal one's timer does not take the error away.
  await checkGiving({ error: REASON });
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  assert.equal(await page.getAttribute('#toast', 'role'), 'alert');
  await page.clock.runFor(120000);
  assert.equal(await toast.isVisible(), true);
  // The sentence, and the libraries' words behind "Details"; the buttons add no text.
  assert.equal(await toast.locator('.words').innerText(), 'cannot reach the Vessik server');
  assert.equal(await toast.textContent(), REASON.replace(' (', '').replace(/\)$/, ''));
  assert.equal(await toast.locator('.close').getAttribute('aria-label'), 'Close the message');
  assert.equal(await toast.locator('.details').isVisible(), false);
  await toast.locator('.more').click();
  assert.equal(await toast.locator('.details').innerText(), 'Connection refused: os error 111');

  await toast.locator('.details').click({ clickCount: 3 });
  assert.equal((await page.evaluate(() => window.getSelection().toString())).trim(), 'Connection refused: os error 111');
  await toast.locator('.close').click();
  assert.equal(await toast.isVisible(), false);

  // A normal message after an error goes by itself again, and is not selectable.
  await checkGiving(catalogue([product('Vise')]));
  await until(page, () => !document.getElementById('toast').hidden);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  await toast.locator('.words').click({ clickCount: 3 });
  assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
  await page.clock.runFor(3600);
  assert.equal(await toast.isVisible(), false);

  await page.click('#lang');
  await checkGiving({ error: REASON });
  await until(page, () => !document.getElementById('toast').hidden);
  assert.equal(await toast.locator('.words').innerText(), 'нет связи с сервером Vessik');
  assert.equal(await toast.locator('.more').getAttribute('aria-label'), 'Подробности');
  assert.equal(await toast.locator('.close').getAttribute('aria-label'), 'Закрыть сообщение');
  assert.deepEqual(errors, []);
  await context.close();
});
