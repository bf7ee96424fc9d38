import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionFromAnswer } from '../../page/app/accounts.js';
import { INVALID_REPLY } from '../../page/app/api.js';

test('a sign-in answer is accepted only with a token and a user', () => {
  const user = { name: 'Kari', email: 'kari@example.no' };
  assert.deepEqual(sessionFromAnswer({ token: 't', user }), { token: 't', user });
  const refused = [
    ['empty object', {}],
    ['no token', { user }],
    ['empty token', { token: '', user }],
    ['token not text', { token: 5, user }],
    ['no user', { token: 't' }],
    ['user null', { token: 't', user: null }],
    ['user text', { token: 't', user: 'Kari' }],
    ['user array', { token: 't', user: [] }],
    ['substituted invalid reply', { error: INVALID_REPLY }],
    ['null', null],
  ];
  for (const [name, answer] of refused) assert.throws(() => sessionFromAnswer(answer), { message: INVALID_REPLY }, name);
});
