// How a running session rides out a broken network path. ICE reports "disconnected" within
// seconds of an outage and often heals by itself once packets flow again; when it does not, the
// operator (the side that made the offer, so the two never restart at once) restarts ICE, and
// keeps trying while the link stays down. Either side ends the session only when the link has
// been down for GIVE_UP_MS. A link that never came up is not an outage: it fails at once.
export const RESTART_AFTER_MS = 2000;
export const RESTART_RETRY_MS = 5000;
export const GIVE_UP_MS = 30000;

const DOWN = new Set(['disconnected', 'failed']);
const UP = new Set(['connected', 'completed']);

export class LinkRecovery {
  // restartIce: async, operator only (null on the host). Per outage, onInterrupted comes first,
  // then onResumed or onGiveUp(true); onGiveUp(false) when the link fails before it was ever up.
  constructor({ restartIce = null, onInterrupted, onResumed, onGiveUp }) {
    this.restartIce = restartIce;
    this.onInterrupted = onInterrupted;
    this.onResumed = onResumed;
    this.onGiveUp = onGiveUp;
    this.wasUp = false;
    this.interrupted = false;
    this.restarting = false;
    this.giveUpTimer = null;
    this.restartTimer = null;
  }

  // Feed every ICE connection state the peer connection reports.
  update(iceState) {
    if (UP.has(iceState)) {
      this.wasUp = true;
      if (!this.interrupted) return;
      this.stop();
      this.onResumed();
      return;
    }
    if (!DOWN.has(iceState)) return;
    if (!this.wasUp) {
      if (iceState === 'failed') this.onGiveUp(false);
      return;
    }
    if (!this.interrupted) {
      this.interrupted = true;
      this.giveUpTimer = setTimeout(() => {
        this.stop();
        this.onGiveUp(true);
      }, GIVE_UP_MS);
      this.onInterrupted();
      this._restartIn(RESTART_AFTER_MS);
    }
    // "failed" will not heal without new candidates.
    if (iceState === 'failed') this._restartIn(0);
  }

  _restartIn(ms) {
    if (!this.restartIce) return;
    clearTimeout(this.restartTimer);
    this.restartTimer = setTimeout(() => this._restart(), ms);
  }

  async _restart() {
    this.restartTimer = null;
    if (!this.interrupted || this.restarting) return;
    this.restarting = true;
    try {
      await this.restartIce();
    } catch (err) {
      console.warn('[WebRTC] ICE restart failed:', err);
    } finally {
      this.restarting = false;
    }
    if (this.interrupted && !this.restartTimer) this._restartIn(RESTART_RETRY_MS);
  }

  stop() {
    this.interrupted = false;
    clearTimeout(this.giveUpTimer);
    clearTimeout(this.restartTimer);
    this.giveUpTimer = null;
    this.restartTimer = null;
  }
}
