// Every message type of reliable messaging, the handler the manager runs for it and the
// callbacks that handler can end in. A new type is added here only: the shared-channel router
// and the manager's dispatch both read this table.
const FILE_CALLBACKS = [
  'onFileTransferStart',
  'onFileTransferProgress',
  'onFileTransferComplete',
  'onFileTransferFailed',
  'onFileRefused',
  'onPartnerFlood',
];

const toFiles = { handle: (rtc, msg) => rtc.files.receive(msg), callbacks: FILE_CALLBACKS };

export const RELIABLE_MESSAGES = new Map([
  ['chat', { handle: (rtc, msg) => rtc._receiveChat(msg), callbacks: ['onChatMessage', 'onPartnerFlood'] }],
  ['clipboard', { handle: (rtc, msg) => rtc._receiveClipboard(msg), callbacks: ['onClipboardReceived', 'onPartnerFlood'] }],
  ['session_rights', { handle: (rtc, msg) => rtc.onSessionRights(msg), callbacks: ['onSessionRights'] }],
  ['monitors', { handle: (rtc, msg) => rtc.onMonitors(msg), callbacks: ['onMonitors'] }],
  ['show_monitor', { handle: (rtc, msg) => rtc.onShowMonitor(msg), callbacks: ['onShowMonitor'] }],
  ['hello', toFiles],
  ['file_start', toFiles],
  ['file_chunk', toFiles],
  ['file_end', toFiles],
  ['file_cancel', toFiles],
  ['file_ack', toFiles],
]);

// On a single shared channel these types go to reliable messaging, the rest to input.
export const RELIABLE_TYPES = new Set(RELIABLE_MESSAGES.keys());

export const RELIABLE_CALLBACKS = [...new Set([...RELIABLE_MESSAGES.values()].flatMap((entry) => entry.callbacks))];
