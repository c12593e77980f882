// The sign-in screen: the e-mail step, the code step, the resend countdown and the
// error line.
import { $, setDisabled, setText, show } from './dom.js';
import { state } from './state.js';
import { t } from './texts.js';

export const HINT = 'No password needed: we send a 6-digit code to your e-mail.';

export function drawSignIn() {
  show($('account'), false);
  show($('filters'), false);
  show($('products'), false);
  show($('signin'), true);
  show($('email-form'), true);
  show($('code-form'), false);
  $('signin-error').textContent = '';
  // No word of a code sent before.
  resetHint();
  $('email').focus();
}

export function resetHint() {
  $('signin-hint').textContent = t(HINT);
}

export function drawCodeForm(email) {
  show($('email-form'), false);
  show($('code-form'), true);
  $('signin-hint').textContent = t('We sent a code to {email}. It is valid for 10 minutes.', { email });
  $('code').value = '';
  $('code').focus();
}

export function sayNewCodeSent(email) {
  $('signin-hint').textContent = t('We sent a new code to {email}.', { email });
}

// "Send code again" waits its countdown, shown on it; its name stays "Send code again"
// and the countdown is its description.
export function drawResend() {
  const button = $('resend');
  const left = state.resendLeft;
  setText(button, left > 0 ? t('Send code again ({s})', { s: left }) : t('Send code again'));
  setText($('resend-wait'), left > 0 ? t('Possible in {s} s', { s: left }) : '');
  setDisabled(button, left > 0 || state.resending);
}

// A wrong code is typed again from an empty field.
export function codeAgain() {
  $('code').value = '';
  $('code').focus();
}

// `details`: the libraries' words under the reason, as the line's tooltip.
export function signInError(text, details = '') {
  $('signin-error').textContent = text;
  $('signin-error').title = details;
}

export const fieldValue = (id) => $(id).value.trim();

// A form waits for the server with its button off, so that a second Enter while the
// mail is on its way cannot send a second code.
export async function whileBusy(form, label, work) {
  const button = form.querySelector('button[type="submit"]');
  if (button.disabled) return;
  if (!form.checkValidity()) {
    explainInvalid(form);
    return;
  }
  const text = button.textContent;
  button.disabled = true;
  button.textContent = t(label);
  try {
    await work();
  } finally {
    button.disabled = false;
    button.textContent = text;
  }
}

// The browser's own bubble does not speak the window's language: the forms say it on
// the page's error line instead.
function explainInvalid(form) {
  const field = form.querySelector('input:invalid');
  if (!field) return;
  signInError(t(field.id === 'email' ? 'Enter your e-mail address, like you@example.com'
    : 'Enter the 6-digit code from the e-mail'));
  field.focus();
}
