// The sign-in dialog: its two tabs, its alert line, opening and closing it.
import { byId, setDisplay } from './dom.js';

export function setAuthAlert(message) {
  const alertBox = byId('auth-alert');
  if (!alertBox) return;
  if (message) {
    alertBox.textContent = String(message);
    alertBox.style.display = 'block';
  } else {
    alertBox.textContent = '';
    alertBox.style.display = 'none';
  }
}

export function switchAuthTab(tab = 'login') {
  const register = tab === 'register';
  byId('tab-auth-login')?.classList.toggle('active', !register);
  byId('tab-auth-register')?.classList.toggle('active', register);
  setDisplay('form-login', register ? 'none' : 'flex');
  setDisplay('form-register', register ? 'flex' : 'none');
  setAuthAlert();
}

export function openAuthModal(tab = 'login') {
  setAuthAlert();
  switchAuthTab(tab);
  byId('auth-modal')?.classList.add('active');
  byId(tab === 'register' ? 'reg-name' : 'login-email')?.focus();
}

export function closeAuthModal() {
  byId('auth-modal')?.classList.remove('active');
  setAuthAlert();
  byId('form-login')?.reset();
  byId('form-register')?.reset();
}
