// The session drawer: opening, closing, tabs and the unread badges.
import { state } from './state.js';
import { unreadBadgeText } from './format.js';
import { byId } from './dom.js';

const TABS = ['chat', 'files', 'clipboard'];

export function updateUnreadBadges() {
  for (const id of ['chat-unread-badge', 'host-chat-unread-badge']) {
    const badge = byId(id);
    if (!badge) continue;
    badge.textContent = unreadBadgeText(state.unreadChat);
    badge.style.display = state.unreadChat > 0 ? 'inline-flex' : 'none';
  }
}

export function switchDrawerTab(tab) {
  state.activeDrawerTab = tab;
  for (const name of TABS) {
    byId(`tab-btn-${name}`)?.classList.toggle('active', name === tab);
    byId(`tab-content-${name}`)?.classList.toggle('active', name === tab);
  }
  if (tab === 'chat') {
    state.unreadChat = 0;
    updateUnreadBadges();
    byId('chat-input')?.focus();
  }
}

// The session toolbar moves into the space the drawer leaves free, so none of it hides behind.
function markOverlay(open) {
  byId('session-overlay')?.classList.toggle('drawer-open', open);
}

export function openDrawer(tab = 'chat') {
  byId('session-drawer')?.classList.add('active');
  state.isDrawerOpen = true;
  markOverlay(true);
  switchDrawerTab(tab);
}

export function closeDrawer() {
  byId('session-drawer')?.classList.remove('active');
  state.isDrawerOpen = false;
  markOverlay(false);
}

export function isChatInView() {
  return state.isDrawerOpen && state.activeDrawerTab === 'chat';
}

export function setupDrawer() {
  byId('btn-close-drawer')?.addEventListener('click', (e) => {
    e.preventDefault();
    closeDrawer();
  });
  for (const name of TABS) {
    const button = byId(`tab-btn-${name}`);
    button?.addEventListener('click', () => switchDrawerTab(button.dataset.tab || name));
  }
  for (const [id, tab] of [['btn-toggle-chat', 'chat'], ['btn-toggle-files', 'files'], ['btn-toggle-clipboard', 'clipboard']]) {
    byId(id)?.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (state.isDrawerOpen && state.activeDrawerTab === tab) closeDrawer();
      else openDrawer(tab);
    });
  }
  byId('btn-host-toggle-drawer')?.addEventListener('click', (e) => {
    e.preventDefault();
    if (state.isDrawerOpen) closeDrawer();
    else openDrawer('chat');
  });
}
