// One file arriving from the partner: its bytes go to a sink in order as they come, progress
// is reported on arrival, and the end checks the length before the file counts as received.
import { TEXT } from './texts.js';
import { percent } from './file-wire.js';
import { createRateMeter } from './transfer-rate.js';

// A partner that sends binary chunks waits for these before it sends more than its window, and
// paces its chunks by how fast they come: on a slow link a megabyte takes many seconds, so they
// come at least every ACK_EVERY_MS while bytes are unconfirmed.
const ACK_EVERY_BYTES = 1024 * 1024;
const ACK_EVERY_MS = 100;

export class IncomingFile {
  // host: { createSink(info), events, notifyPartner(msg), forget(file), now(), holdLimit }
  constructor(start, host) {
    this.fileId = start.fileId;
    this.name = start.name;
    this.size = start.size;
    this.mimeType = start.mimeType;
    this.acks = start.binary === true;
    this.host = host;
    this.receivedBytes = 0;
    this.writtenBytes = 0;
    this.ackedBytes = 0;
    this.ackedAt = host.now();
    this.settled = false;
    this.meter = createRateMeter();
    this.sink = null;
    // Nothing is written, and no sink exists, before the user (or a setting) takes the file.
    this.admitted = false;
    this.heldBytes = 0;
    this.decision = new Promise((resolve) => {
      this._decide = resolve;
    });
    this.chain = this.decision.then(async ({ accepted, reason }) => {
      if (this.settled) return;
      if (!accepted) {
        this.fail(reason || TEXT.fileRefused, { tellPartner: true });
        return;
      }
      this.admitted = true;
      try {
        this.sink = await host.createSink({ name: this.name, size: this.size, mimeType: this.mimeType });
      } catch (err) {
        this.fail(TEXT.saveFailed + (err?.message ?? String(err)), { tellPartner: true });
      }
    });
  }

  // `decision` resolves to { accepted, reason }; a rejection counts as a refusal with its message.
  admit(decision) {
    Promise.resolve(decision).then(
      (d) => this._decide(d ?? { accepted: false }),
      (err) => this._decide({ accepted: false, reason: err?.message ?? String(err) }),
    );
  }

  info() {
    return { fileId: this.fileId, name: this.name, size: this.size, direction: 'download' };
  }

  accept(bytes) {
    if (this.settled) return;
    this.receivedBytes += bytes.length;
    // Bytes past the announced size are never written: the partner sent another file than it said.
    if (this.receivedBytes > this.size) {
      this.fail(TEXT.fileTooLarge(this.receivedBytes, this.size), { tellPartner: true });
      return;
    }
    // A sender that does not wait for confirmations keeps sending while the user decides; only
    // a window's worth is held for it.
    if (!this.admitted) {
      this.heldBytes += bytes.length;
      if (this.heldBytes > this.host.holdLimit) {
        this.fail(TEXT.fileNotYetAccepted, { tellPartner: true });
        return;
      }
    }
    this.host.events.onProgress({
      fileId: this.fileId,
      receivedBytes: this.receivedBytes,
      totalBytes: this.size,
      progress: percent(this.receivedBytes, this.size),
      direction: 'download',
      ...this.meter.update(this.receivedBytes, this.size),
    });
    this._then(async () => {
      await this.sink.write(bytes);
      this.writtenBytes += bytes.length;
      if (this.acks && this._ackDue()) this._ack();
    });
  }

  end() {
    this._then(async () => {
      if (this.receivedBytes !== this.size) throw new Error(TEXT.fileIncomplete(this.receivedBytes, this.size));
      const saved = await this.sink.finish();
      if (this.settled) return;
      this.settled = true; // nothing may fail it any more
      this.host.forget(this);
      // Tells the sender the file is complete where it belongs, so it reports success only then.
      if (this.acks) this._ack(true);
      this.host.events.onComplete({ ...this.info(), ...saved });
    });
  }

  // Ends the transfer without a file: the sink removes what it wrote, the page is told why,
  // and the partner too unless it is the one that ended it.
  fail(reason, { tellPartner = false, cancelled = false, byPartner = false } = {}) {
    if (this.settled) return;
    this.settled = true;
    this._decide({ accepted: false });
    this.host.forget(this);
    // A cancel carries no reason; a failure tells the partner why.
    if (tellPartner) this.host.notifyPartner({ type: 'file_cancel', fileId: this.fileId, ...(cancelled ? {} : { reason }) });
    this.chain
      .catch(() => {})
      .then(() => this.sink?.abort())
      .catch((err) => console.warn('[WebRTC] Error discarding a received file:', err));
    this.host.events.onFailed({ ...this.info(), reason, cancelled, byPartner });
  }

  _ackDue() {
    const unconfirmed = this.writtenBytes - this.ackedBytes;
    return unconfirmed >= ACK_EVERY_BYTES || (unconfirmed > 0 && this.host.now() - this.ackedAt >= ACK_EVERY_MS);
  }

  _ack(complete = false) {
    this.ackedBytes = this.writtenBytes;
    this.ackedAt = this.host.now();
    const msg = { type: 'file_ack', fileId: this.fileId, bytes: this.writtenBytes };
    if (complete) msg.complete = true;
    this.host.notifyPartner(msg);
  }

  _then(step) {
    this.chain = this.chain.then(async () => {
      if (!this.settled) await step();
    });
    this.chain.catch((err) => this.fail(err?.message ?? String(err), { tellPartner: true }));
  }
}
