// The devices view: the address book of the account's machines, connecting, adding, claiming.
import { state } from './state.js';
import { byId, on, setText } from './dom.js';
import { showToast } from './toast.js';
import { switchView } from './views.js';
import { flashButton } from './flash.js';
import { formatPartnerId, countDigits } from './identity.js';
import { dialPartner } from './dial.js';
import { apiRequest } from './api.js';
import { openAuthModal } from './auth-dialog.js';
import { errorText } from './error-text.js';
import { openPassword, sealPassword } from './vault.js';
import { askToUnlock } from './vault-key.js';

export function deviceCountText(devices) {
  const list = Array.isArray(devices) ? devices : [];
  const online = list.filter((d) => d?.isOnline === true).length;
  return `${list.length} enheter registrert (${online} online nå)`;
}

// Record ids come from the server; anything but letters, digits, "-" and "_" is spelled out so
// the element id stays one well-formed token and cannot collide with another card's.
export function elementIdPart(id) {
  return String(id ?? '').replace(/[^A-Za-z0-9_-]/g, (c) => `_${c.codePointAt(0).toString(16)}_`);
}

// A password encrypted on the user's devices, or one an earlier version saved readable.
export function storesPassword(device) {
  return Boolean(device?.passwordBox) || device?.hasPermanentPassword === true;
}

export function platformIconName(platform) {
  return { macOS: 'apple', Windows: 'windows', Linux: 'linux' }[platform] ?? 'monitor';
}

export function platformLabel(platform) {
  return platform ? String(platform) : 'Server';
}

// From the engine's platform string: the saved platform and the word used in the suggested name.
export function claimIdentity(enginePlatform, localId) {
  const p = String(enginePlatform ?? '');
  const [platform, word] = p.includes('Mac')
    ? ['macOS', 'Mac']
    : p.includes('Win')
      ? ['Windows', 'Windows PC']
      : ['Linux', 'Linux'];
  return { platform, name: `Min ${word} (${String(localId).slice(0, 3)})` };
}

const ICON_PATHS = {
  apple: '<path d="M16.5 13.4c0-2.4 2-3.5 2-3.6-1.1-1.6-2.8-1.8-3.4-1.8-1.4-.2-2.8.8-3.5.8s-1.8-.8-3-.8C6.2 8 4.5 9.6 4.5 12.6c0 3.9 2.9 8.4 4.7 8.4.9 0 1.5-.7 2.8-.7s1.8.7 2.8.7c1.9 0 3.6-3.9 3.8-4.6-1.1-.5-2.1-1.6-2.1-3z"/><path d="M14.5 5.5c.7-.8 1-1.8.9-2.8-.9.1-1.9.6-2.5 1.4-.6.7-1 1.7-.9 2.7 1 .1 1.9-.5 2.5-1.3z"/>',
  windows: '<rect x="3" y="3" width="8" height="8"/><rect x="13" y="3" width="8" height="8"/><rect x="3" y="13" width="8" height="8"/><rect x="13" y="13" width="8" height="8"/>',
  linux: '<rect x="3" y="4" width="18" height="7" rx="1.5"/><rect x="3" y="13" width="18" height="7" rx="1.5"/><path d="M7 7.5h.01M7 16.5h.01"/>',
  monitor: '<rect x="2" y="4" width="20" height="13" rx="2"/><path d="M8 21h8M12 17v4"/>',
  arrow: '<path d="M5 12h14M13 6l6 6-6 6"/>',
  trash: '<path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14M10 11v6M14 11v6"/>',
  check: '<path d="M20 6 9 17l-5-5"/>',
};

// Icons are our own constant drawings; nothing from the server goes into them.
function icon(name, size = 18) {
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.innerHTML = ICON_PATHS[name];
  return svg;
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function emptyState() {
  const box = el('div', 'devices-empty');
  box.append(
    el('p', 'devices-empty-title', 'Ingen enheter lagret i adresseboken din ennå.'),
    el('p', 'devices-empty-hint', 'Legg til maskiner eller servere for å koble til med ett klikk uten engangskode.'),
  );
  return box;
}

// Server text enters the card only as plain text (textContent), never as markup.
export function buildDeviceCard(device) {
  const card = el('div', 'device-card');

  const header = el('div', 'device-card-header');
  const who = el('div', 'device-card-who');
  const badge = el('div', 'device-icon-badge');
  badge.append(icon(platformIconName(device.platform)));
  const names = el('div', 'device-card-names');
  names.append(el('h4', 'device-alias', String(device.alias ?? '')), el('span', 'device-id', String(device.deviceId ?? '')));
  who.append(badge, names);
  const online = device.isOnline === true;
  const status = el('span', online ? 'device-status online' : 'device-status offline');
  if (online) status.append(el('span', 'device-status-dot'));
  status.append(document.createTextNode(online ? 'Online' : 'Offline'));
  header.append(who, status);

  const meta = el('div', 'device-card-meta');
  meta.append(el('span', 'device-platform', platformLabel(device.platform)));
  const stored = storesPassword(device);
  const pass = el('span', stored ? 'device-pass stored' : 'device-pass missing');
  if (stored) {
    pass.append(icon('check', 12), document.createTextNode(' Fast passord lagret'));
  } else {
    pass.textContent = 'Mangler fast passord';
  }
  meta.append(pass);

  const footer = el('div', 'device-card-footer');
  const idPart = elementIdPart(device.id);
  const connect = el('button', 'btn btn-primary btn-sm device-connect');
  connect.type = 'button';
  connect.id = `btn-dial-dev-${idPart}`;
  connect.append(icon('arrow', 14), document.createTextNode(`Fjernstyr ${stored ? '(Uovervåket)' : ''}`));
  if (!online) connect.title = 'Enheten er offline nå';
  connect.addEventListener('click', () => {
    if (!online && !confirm('Maskinen er markert som offline på VPS. Vil du likevel prøve å koble til?')) return;
    autoConnectToDevice(device);
  });
  const remove = el('button', 'btn btn-secondary btn-sm device-delete');
  remove.type = 'button';
  remove.id = `btn-del-dev-${idPart}`;
  remove.title = 'Fjern enhet';
  remove.append(icon('trash', 16));
  remove.addEventListener('click', () => deleteDevice(device));
  footer.append(connect, remove);

  card.append(header, meta, footer);
  return card;
}

export function renderDevicesList() {
  setText('devices-count-label', deviceCountText(state.devices));
  const list = byId('devices-list');
  if (!list) return;
  list.replaceChildren();
  if (state.devices.length === 0) {
    list.append(emptyState());
    return;
  }
  for (const device of state.devices) list.append(buildDeviceCard(device));
}

// An entry saved by an earlier version, whose password the server can still read.
function readableOnServer(device) {
  return !device?.passwordBox && typeof device?.permanentPassword === 'string' && device.permanentPassword !== '';
}

// The text the server keeps for a saved password: encrypted here, opened only on the user's devices.
function passwordFields(password) {
  return password ? sealPassword(state.vaultKey, password).then((passwordBox) => ({ passwordBox })) : Promise.resolve({});
}

// Saves such entries again, encrypted; the server then drops its readable copy. Resolves to
// whether any was saved.
async function boxEarlierEntries(devices) {
  if (!state.vaultKey) return false;
  let saved = false;
  for (const d of devices.filter(readableOnServer)) {
    try {
      const fields = await passwordFields(d.permanentPassword);
      await apiRequest('/api/devices', 'POST', { deviceId: d.deviceId, alias: d.alias, platform: d.platform, ...fields });
      saved = true;
    } catch (err) {
      console.error('[Skarvo] Could not encrypt the saved password of', d.deviceId, err);
    }
  }
  return saved;
}

async function fetchDevices() {
  const answer = await apiRequest('/api/devices');
  return Array.isArray(answer?.devices) ? answer.devices : [];
}

export async function loadDevices() {
  if (!state.authToken) return;
  try {
    let devices = await fetchDevices();
    if (await boxEarlierEntries(devices)) devices = await fetchDevices();
    state.devices = devices;
    renderDevicesList();
  } catch (err) {
    console.error('[Skarvo] Failed to load devices:', err);
  }
}

async function deleteDevice(device) {
  if (!confirm(`Vil du fjerne "${device.alias}" (${device.deviceId}) fra listen din?`)) return;
  try {
    await apiRequest(`/api/devices/${encodeURIComponent(String(device.id))}`, 'DELETE');
  } catch (err) {
    alert(`Kunne ikke slette enhet: ${errorText(err)}`);
    return;
  }
  showToast(`"${device.alias}" ble fjernet`, 'info');
  await loadDevices();
}

export async function autoConnectToDevice(device) {
  if (!storesPassword(device)) {
    switchView('desk');
    const idInput = byId('remote-id-input');
    if (idInput) idInput.value = device.deviceId ?? '';
    const passInput = byId('remote-pass-input');
    if (passInput) {
      passInput.value = '';
      passInput.focus();
    }
    showToast(`Oppgi engangskode for ${device.alias}`, 'info');
    return;
  }
  let password = device.permanentPassword;
  if (device.passwordBox) {
    if (!state.vaultKey) {
      askToUnlock();
      return;
    }
    password = await openPassword(state.vaultKey, device.passwordBox);
    if (password === null) {
      alert(
        `Det lagrede passordet for ${device.alias} kan ikke låses opp med denne kontoens nøkkel. Lagre enheten på nytt med passordet.`,
      );
      return;
    }
  }
  await dialPartner(device.deviceId, password, {
    onDialling: () => showToast(`Kobler uovervåket til ${device.alias}...`, 'info'),
    onFailure: (err) => alert(`Tilkobling til ${device.alias} mislyktes: ${errorText(err)}`),
  });
}

export async function claimCurrentDevice() {
  if (!state.currentUser) {
    openAuthModal('login');
    return;
  }
  if (!state.localId) {
    alert('Ingen aktiv Vandrel-ID tildelt ennå.');
    return;
  }
  if (state.permanentPassword && !state.vaultKey) {
    askToUnlock();
    return;
  }
  const { platform, name } = claimIdentity(globalThis.navigator?.platform, state.localId);
  const alias = prompt('Oppgi navn på denne maskinen i din liste:', name);
  if (!alias) return;
  try {
    const fields = await passwordFields(state.permanentPassword);
    await apiRequest('/api/devices', 'POST', { deviceId: state.localId, alias, platform, ...fields });
  } catch (err) {
    alert(`Kunne ikke gjøre krav på enheten: ${errorText(err)}`);
    return;
  }
  showToast(`Denne maskinen ble lagret som "${alias}"`, 'success');
  await loadDevices();
  switchView('devices');
}

export function closeAddDeviceModal() {
  byId('add-device-modal')?.classList.remove('active');
  byId('form-add-device')?.reset();
}

async function submitAddDevice(event) {
  event.preventDefault();
  const deviceId = (byId('add-device-id')?.value ?? '').trim();
  const alias = (byId('add-device-alias')?.value ?? '').trim();
  const platform = byId('add-device-platform')?.value ?? 'macOS';
  const permanentPassword = (byId('add-device-perm-pass')?.value ?? '').trim();
  if (countDigits(deviceId) < 9) {
    alert('Oppgi en gyldig 9-sifret Vandrel-ID');
    return;
  }
  if (permanentPassword && !state.vaultKey) {
    closeAddDeviceModal();
    askToUnlock();
    return;
  }
  try {
    const fields = await passwordFields(permanentPassword);
    await apiRequest('/api/devices', 'POST', { deviceId, alias, platform, ...fields });
  } catch (err) {
    alert(`Kunne ikke lagre enhet: ${errorText(err)}`);
    return;
  }
  showToast(`Enheten "${alias}" ble lagret!`, 'success');
  closeAddDeviceModal();
  await loadDevices();
  switchView('devices');
}

export function setupDeviceListeners() {
  on('btn-refresh-devices', 'click', (event) => {
    flashButton(event.currentTarget);
    loadDevices();
    showToast('Enhetsliste oppdatert', 'info');
  });
  on('btn-claim-current-device', 'click', () => claimCurrentDevice());
  on('btn-open-add-device', 'click', () => {
    if (!state.currentUser) {
      openAuthModal('login');
      return;
    }
    byId('add-device-modal')?.classList.add('active');
    byId('add-device-id')?.focus();
  });
  on('btn-close-add-device', 'click', () => closeAddDeviceModal());
  on('btn-cancel-add-device', 'click', () => closeAddDeviceModal());
  on('add-device-modal', 'click', (event) => {
    if (event.target === event.currentTarget) closeAddDeviceModal();
  });
  on('add-device-id', 'input', (event) => {
    event.currentTarget.value = formatPartnerId(event.currentTarget.value);
  });
  on('form-add-device', 'submit', submitAddDevice);
}
