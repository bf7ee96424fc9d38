// An operator and a host as two browsers, each drawing on its own X display (separate screens to
// share, separate clipboards), with one server between them; dialogs are collected on both pages.
import { startXvfb, launchBrowser, openClient, collectDialogs, stopAll } from './processes.js';
import { startServer } from '../../support/server.js';

export async function startTwoBrowsers() {
  const displays = [];
  const rig = { server: null, operatorBrowser: null, hostBrowser: null, operator: null, host: null, displays };
  rig.close = async () => {
    for (const browser of [rig.operatorBrowser, rig.hostBrowser]) await browser?.close().catch(() => {});
    await rig.server?.close();
    await stopAll();
    for (const x of displays) await x.stop();
  };
  try {
    for (let i = 0; i < 2; i++) displays.push(await startXvfb());
    rig.server = await startServer();
    rig.operatorBrowser = await launchBrowser(displays[0].display);
    rig.hostBrowser = await launchBrowser(displays[1].display);
    for (const side of ['operator', 'host']) {
      rig[side] = await openClient(rig[`${side}Browser`], rig.server);
      collectDialogs(rig[side]);
    }
  } catch (err) {
    await rig.close().catch((closeErr) => console.error('closing a half-started pair of browsers:', closeErr));
    throw err;
  }
  return rig;
}
