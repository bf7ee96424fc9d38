import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorText } from '../../page/app/error-text.js';

const engineError = (name, message) => Object.assign(new Error(message), { name });

test('engine errors read in Norwegian; the page\'s own messages pass through', () => {
  const cases = [
    [engineError('NotReadableError', 'Could not start video source'), 'Kunne ikke starte videokilden'],
    [engineError('NotAllowedError', 'Permission denied'), 'Tilgang ble nektet'],
    [engineError('InvalidStateError', "RTCDataChannel.readyState is not 'open'"), 'Handlingen kan ikke utføres nå'],
    [new TypeError('Failed to fetch'), 'Fikk ikke kontakt med serveren'],
    [new TypeError('NetworkError when attempting to fetch resource.'), 'Fikk ikke kontakt med serveren'],
    [new Error('Chat-kanalen er ikke åpen'), 'Chat-kanalen er ikke åpen'],
    [engineError('toString', 'not a name the engine uses'), 'not a name the engine uses'],
    ['tekst', 'tekst'],
    [undefined, 'Ukjent feil'],
  ];
  for (const [err, text] of cases) assert.equal(errorText(err), text, String(err?.message ?? err));
});
