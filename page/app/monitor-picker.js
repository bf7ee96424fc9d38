// Operator: the host's monitors to choose from, in the session toolbar. The choice is kept per
// partner and asked for again at the partner's next session.
import { state } from './state.js';
import { rtc } from './transport.js';
import { readLocal, writeLocalQuietly } from './storage.js';
import { showToast } from './toast.js';
import { byId } from './dom.js';
import { focusRemoteView } from './remote-view.js';

const STORE_KEY = 'skarvo_monitor_choice';
export const ALL_MONITORS = 'Alle skjermer';

let known = []; // the host's monitors as last told
let asked = false; // the remembered choice was asked for in this session
let shownNow = null; // the host's monitor in the picture, as last told (null: all)

const partnerKey = () => String(rtc?.activePartnerId ?? '').replace(/\D/g, '');

function readChoices() {
  try {
    const stored = JSON.parse(readLocal(STORE_KEY) ?? '{}');
    return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  } catch {
    return {};
  }
}

// By name: an id holds only while the host's display server runs, the name stays.
function remember(monitor) {
  const key = partnerKey();
  if (!key) return;
  const choices = readChoices();
  choices[key] = monitor ? { name: monitor.name, width: monitor.width, height: monitor.height } : { all: true };
  writeLocalQuietly(STORE_KEY, JSON.stringify(choices));
}

function rememberedChoice(monitors) {
  const choice = readChoices()[partnerKey()];
  if (!choice) return undefined;
  if (choice.all) return null;
  return monitors.find((m) => m.name === choice.name)?.id;
}

export function monitorLabel(monitor) {
  const name = monitor.name || `Skjerm ${monitor.id}`;
  return `${name} (${monitor.width}×${monitor.height})${monitor.primary ? ' – hovedskjerm' : ''}`;
}

function render(monitors, shown) {
  const picker = byId('monitor-picker');
  if (!picker) return;
  picker.replaceChildren();
  const all = document.createElement('option');
  all.value = '';
  all.textContent = ALL_MONITORS;
  picker.append(all);
  for (const m of monitors) {
    const option = document.createElement('option');
    option.value = String(m.id);
    option.textContent = monitorLabel(m);
    picker.append(option);
  }
  picker.value = shown === null ? '' : String(shown);
  // One monitor is all of them: nothing to choose.
  picker.hidden = monitors.length < 2;
}

function validMonitors(msg) {
  if (!Array.isArray(msg?.monitors)) return null;
  return msg.monitors
    .filter((m) => Number.isInteger(m?.id) && Number.isFinite(m.width) && Number.isFinite(m.height))
    .map((m) => ({
      id: m.id,
      name: typeof m.name === 'string' ? m.name : '',
      width: m.width,
      height: m.height,
      primary: m.primary === true,
    }));
}

// The transport's onMonitors. A host takes no orders about its own screen from its partner.
export function handleMonitors(msg) {
  if (state.isHosting) return;
  const monitors = validMonitors(msg);
  if (!monitors) return;
  const shown = Number.isInteger(msg.shown) ? msg.shown : null;
  const lost = known.find((m) => m.id === shownNow && !monitors.some((n) => n.id === m.id));
  known = monitors;
  shownNow = shown;
  render(monitors, shown);
  if (lost) {
    showToast(`Skjermen «${lost.name || lost.id}» er ikke lenger tilkoblet. Viser hovedskjermen.`, 'warning', 6000);
  }
  if (!asked) {
    asked = true;
    const wanted = rememberedChoice(monitors);
    if (wanted !== undefined && wanted !== shown) rtc?.showMonitor(wanted);
  }
}

export function setupMonitorPicker() {
  const picker = byId('monitor-picker');
  picker?.addEventListener('change', () => {
    const id = picker.value === '' ? null : Number(picker.value);
    remember(known.find((m) => m.id === id) ?? null);
    rtc?.showMonitor(id);
    // Keys belong to the host again, not to the list.
    focusRemoteView();
  });
}

export function resetMonitorPicker() {
  known = [];
  asked = false;
  shownNow = null;
  const picker = byId('monitor-picker');
  if (picker) {
    picker.replaceChildren();
    picker.hidden = true;
  }
}
