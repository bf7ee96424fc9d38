// The account's signed-in devices: the list, signing one out, and all but this one.
import { state } from './state.js';
import { byId, on, setText } from './dom.js';
import { showToast } from './toast.js';
import { apiRequest } from './api.js';
import { errorText } from './error-text.js';
import { signInLabel, signInTimes } from './sign-in-texts.js';

let signOutHere = () => {};
let shown = [];

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function signInRow(entry) {
  const row = el('li', 'sign-in-row');
  row.dataset.signInId = String(entry.id);
  if (entry.current) row.classList.add('sign-in-current');
  const about = el('div', 'sign-in-about');
  const name = el('strong', 'sign-in-name');
  name.append(el('span', 'sign-in-label', signInLabel(entry.label)));
  if (entry.current) name.append(' ', el('span', 'sign-in-badge', 'Denne enheten'));
  about.append(name, el('span', 'sign-in-times', signInTimes(entry)));
  const button = el('button', 'btn btn-secondary btn-sm sign-in-end', 'Logg ut');
  button.type = 'button';
  button.title = entry.current ? 'Logg ut på denne enheten' : 'Logg ut denne enheten';
  button.addEventListener('click', () => (entry.current ? signOutHere() : endSignIn(entry, button)));
  row.append(about, button);
  return row;
}

function render(entries) {
  shown = entries;
  const list = byId('sign-ins-list');
  if (!list) return;
  list.replaceChildren(...entries.map(signInRow));
  const others = entries.filter((e) => !e.current).length;
  setText('sign-ins-summary', others === 0 ? 'Kontoen er bare logget inn her.' : `Logget inn på ${others + 1} enheter.`);
  const all = byId('btn-sign-out-others');
  if (all) all.disabled = others === 0;
}

export async function loadSignIns() {
  if (!state.authToken) return;
  setText('sign-ins-summary', 'Henter påloggede enheter...');
  try {
    const answer = await apiRequest('/api/auth/sessions');
    render(Array.isArray(answer?.sessions) ? answer.sessions.filter((s) => s && typeof s.id === 'string') : []);
  } catch (err) {
    setText('sign-ins-summary', `Kunne ikke hente påloggede enheter: ${errorText(err)}`);
  }
}

async function endSignIn(entry, button) {
  if (button) button.disabled = true;
  try {
    await apiRequest(`/api/auth/sessions/${encodeURIComponent(entry.id)}`, 'DELETE');
    showToast(`${signInLabel(entry.label)} er logget ut`, 'success');
  } catch (err) {
    showToast(`Kunne ikke logge ut enheten: ${errorText(err)}`, 'warning');
  }
  await loadSignIns();
}

async function endOtherSignIns() {
  const others = shown.filter((e) => !e.current);
  const failures = [];
  for (const entry of others) {
    try {
      await apiRequest(`/api/auth/sessions/${encodeURIComponent(entry.id)}`, 'DELETE');
    } catch (err) {
      failures.push(err);
    }
  }
  if (failures.length) showToast(`Kunne ikke logge ut ${failures.length} enheter: ${errorText(failures[0])}`, 'warning');
  else if (others.length) showToast('Alle andre enheter er logget ut', 'success');
  await loadSignIns();
}

export function openSignInsModal() {
  byId('sign-ins-modal')?.classList.add('active');
  return loadSignIns();
}

export function closeSignInsModal() {
  byId('sign-ins-modal')?.classList.remove('active');
  shown = [];
  byId('sign-ins-list')?.replaceChildren();
}

// onSignOutHere: signing out this device, which also forgets its token.
export function setupSignInListeners(onSignOutHere) {
  signOutHere = onSignOutHere;
  on('btn-close-sign-ins', 'click', () => closeSignInsModal());
  on('sign-ins-modal', 'click', (event) => {
    if (event.target === event.currentTarget) closeSignInsModal();
  });
  on('btn-sign-out-others', 'click', () => endOtherSignIns());
}
