// What one session leaves in the drawer is not shown in the next: chat, files, clipboard text
// and the unread count belong to the partner they came from.
import { state } from './state.js';
import { updateUnreadBadges } from './drawer.js';
import { clearChat } from './chat-panel.js';
import { clearFileCards } from './file-panel.js';
import { clearClipboardPreview } from './clipboard-panel.js';

export function startCleanPanel() {
  clearChat();
  clearFileCards();
  clearClipboardPreview();
  state.unreadChat = 0;
  updateUnreadBadges();
}
