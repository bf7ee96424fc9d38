// Chat bubbles in the drawer: sending, receiving and drawing them.
import { state } from './state.js';
import { rtc } from './transport.js';
import { chatMetaText, chatToastText } from './format.js';
import { isChatInView, updateUnreadBadges } from './drawer.js';
import { showPartnerToast, playPartnerChime } from './partner-notices.js';
import { byId } from './dom.js';
import { errorText } from './error-text.js';

// The list's first look, kept to put back when a new session starts.
let emptyState = null;

// The oldest bubbles go beyond this, so a long session keeps a light page.
const MAX_BUBBLES = 500;

export function appendChatMessage(message) {
  const list = byId('chat-messages');
  if (!list) return;
  const empty = list.querySelector('.chat-empty-state, .chat-empty');
  if (empty) {
    emptyState ??= empty;
    empty.remove();
  }
  const bubble = document.createElement('div');
  bubble.className = `chat-bubble ${message.isMe ? 'mine' : 'partner'}`;
  const text = document.createElement('div');
  text.className = 'chat-text';
  text.textContent = message.text;
  const meta = document.createElement('div');
  meta.className = 'chat-meta';
  meta.textContent = chatMetaText(message);
  bubble.append(text, meta);
  list.append(bubble);
  while (list.childElementCount > MAX_BUBBLES) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
}

// A new session's chat starts empty; the field keeps what the user was typing.
export function clearChat() {
  const list = byId('chat-messages');
  if (!list || !list.querySelector('.chat-bubble')) return;
  list.replaceChildren(...(emptyState ? [emptyState] : []));
}

export function handleChatMessage(message) {
  appendChatMessage({ ...message, isMe: false });
  playPartnerChime();
  if (isChatInView()) return;
  state.unreadChat += 1;
  updateUnreadBadges();
  showPartnerToast('chat', chatToastText(message.text), 'info');
}

export function setupChatForm() {
  const form = byId('chat-input-form');
  const input = byId('chat-input');
  form?.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = (input?.value ?? '').trim();
    if (!text) return;
    try {
      const sent = rtc.sendChatMessage(text);
      appendChatMessage({ ...sent, isMe: true });
      input.value = '';
    } catch (err) {
      alert(errorText(err));
    }
  });
}
