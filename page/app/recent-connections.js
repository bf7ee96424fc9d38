// The list of recently dialled partner ids on the desk view.
import { state } from './state.js';
import { writeLocalQuietly } from './storage.js';
import { addRecent, recentCountText } from './recent-list.js';
import { byId } from './dom.js';

const EMPTY_TEXT = 'Ingen nylige økter ennå. Enheter du har koblet til vises her.';

export function saveRecentConnection(id) {
  const next = addRecent(state.recentConnections, id);
  if (!next) return;
  state.recentConnections.splice(0, state.recentConnections.length, ...next);
  writeLocalQuietly('skarvo_recent', JSON.stringify(state.recentConnections));
  renderRecentConnections();
}

function chevron() {
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNs, 'svg');
  for (const [k, v] of Object.entries({
    viewBox: '0 0 24 24', width: '14', height: '14', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  })) svg.setAttribute(k, v);
  const path = document.createElementNS(svgNs, 'polyline');
  path.setAttribute('points', '9 18 15 12 9 6');
  svg.append(path);
  return svg;
}

export function renderRecentConnections() {
  const list = byId('recent-chips-list');
  const count = byId('recent-count');
  if (count) count.textContent = recentCountText(state.recentConnections);
  if (!list) return;
  list.replaceChildren();
  if (state.recentConnections.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'muted-line';
    empty.textContent = EMPTY_TEXT;
    list.append(empty);
    return;
  }
  for (const id of state.recentConnections) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'session-chip';
    const label = document.createElement('span');
    label.textContent = id;
    chip.append(label, chevron());
    chip.addEventListener('click', () => {
      const idInput = byId('remote-id-input');
      if (idInput) idInput.value = id;
      byId('remote-pass-input')?.focus();
    });
    list.append(chip);
  }
}
