// The header's word on the link to the emulator: connecting, connected,
// reconnecting, or how the run ended once it is over.
import { part } from './view.js';

export class ConnectionView {
  constructor(header) {
    this.element = part(header, 'connection');
    this.over = false;
  }

  onState(text) {
    if (!this.over) this.element.textContent = text;
  }

  onEnd(end) {
    this.over = true;
    this.element.textContent = `run ended, exit status ${end.exit_status}`;
    this.element.classList.toggle('failed', end.exit_status !== 0);
  }
}
