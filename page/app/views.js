// The two main views and the sidebar that switches between them.
import { byId, on } from './dom.js';
import { connectionLabel } from './format.js';

const VIEW_TITLE = 'Vandrel Fjernhjelp';

// Until the controller hands over its state record, the view switch keeps its own.
let viewState = { activeView: 'desk', currentUser: null };
let loadDevices = null;

// state: the controller's shared record; loader: refreshes the device list (not awaited).
export function bindViewState(state, loader = null) {
  viewState = state;
  loadDevices = loader;
}

export function switchView(name) {
  viewState.activeView = name;
  const desk = byId('view-desk');
  const devices = byId('view-devices');
  if (desk) desk.style.display = name === 'desk' ? 'flex' : 'none';
  if (devices) devices.style.display = name === 'devices' ? 'flex' : 'none';
  byId('nav-remote')?.classList.toggle('active', name === 'desk');
  byId('nav-devices')?.classList.toggle('active', name === 'devices');
  const title = byId('view-title');
  if (title) title.textContent = VIEW_TITLE;
  if (name === 'devices' && viewState.currentUser && loadDevices) {
    Promise.resolve()
      .then(() => loadDevices())
      .catch((err) => console.warn('[Skarvo] Device list refresh failed:', err));
  }
}

export function showRecentConnections() {
  switchView('desk');
  const section = byId('recent-chips-list')?.closest('.recent-section') ?? byId('recent-chips-list');
  section?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
}

// The downloads entry and the settings button belong to the portal and the settings dialog.
export function setupNavigation() {
  on('nav-remote', 'click', () => switchView('desk'));
  on('btn-logo', 'click', () => switchView('desk'));
  on('nav-devices', 'click', () => switchView('devices'));
  on('nav-history', 'click', () => showRecentConnections());
}

// The markup carries a generic endpoint; show the one this deployment was configured with.
export function showDefaultEndpoint(url) {
  const label = byId('vps-connection-label');
  if (label) label.textContent = connectionLabel(url);
  const field = byId('setting-vps-domain');
  if (field) {
    field.value = url;
    field.placeholder = url;
  }
}
