// The serial console: the bytes as the board sent them, in xterm.js (which
// decodes UTF-8 across chunks and treats CR and LF as a terminal does) and
// as text in the DOM for screen readers and tests. The run's bytes are kept
// for the download.
import { Terminal } from './vendor/xterm/lib/xterm.mjs';
import { consoleBytes } from './protocol.js';
import { part } from './view.js';

const textKept = 1 << 20; // characters of text view; older ones go

export class ConsoleView {
  constructor(section) {
    this.terminal = new Terminal({ cols: 80, rows: 14, scrollback: 5000, convertEol: false, disableStdin: true,
                                   fontSize: 13 });
    this.terminal.open(part(section, 'terminal'));
    this.textElement = part(section, 'console-text');
    this.noteElement = part(section, 'console-note');
    part(section, 'console-clear').addEventListener('click', () => this.clear({ forgetBytes: false }));
    part(section, 'console-copy').addEventListener('click', () => this.copy());
    part(section, 'console-download').addEventListener('click', () => this.download());
    this.decoder = new TextDecoder('utf-8');
    this.chunks = [];
    this.byteCount = 0;
    this.text = '';
    this.pending = '';
    this.scheduled = false;
    this.expectedOffset = 0;
  }

  onConsole(event) {
    const bytes = consoleBytes(event);
    // After a reset the first event says where the run's console starts.
    if (this.expectedOffset === null) this.expectedOffset = event.offset;
    if (event.offset !== this.expectedOffset) this.note(`${event.offset - this.expectedOffset} bytes dropped by the server`);
    this.expectedOffset = event.offset + bytes.length;
    this.write(bytes);
  }

  onReset() {
    this.clear({ forgetBytes: true });
    this.expectedOffset = null;
  }

  write(bytes) {
    this.chunks.push(bytes);
    this.byteCount += bytes.length;
    this.terminal.write(bytes);
    this.pending += this.decoder.decode(bytes, { stream: true });
    if (!this.scheduled) {
      this.scheduled = true;
      requestAnimationFrame(() => this.flushText());
    }
  }

  flushText() {
    this.scheduled = false;
    this.text += this.pending;
    this.pending = '';
    if (this.text.length > textKept) this.text = this.text.slice(this.text.length - textKept / 2);
    this.textElement.textContent = this.text;
  }

  // The board was reset, or the user asked: the view starts over. The
  // run's bytes stay for the download unless the board starts over.
  clear({ forgetBytes }) {
    this.terminal.reset();
    this.text = '';
    this.pending = '';
    this.textElement.textContent = '';
    this.decoder = new TextDecoder('utf-8');
    if (forgetBytes) {
      this.chunks = [];
      this.byteCount = 0;
    }
  }

  bytes() {
    const all = new Uint8Array(this.byteCount);
    let at = 0;
    for (const chunk of this.chunks) { all.set(chunk, at); at += chunk.length; }
    return all;
  }

  // Text for tests and scripts: everything received so far, decoded.
  allText() { return new TextDecoder('utf-8').decode(this.bytes()); }

  async copy() {
    try {
      await navigator.clipboard.writeText(this.allText());
      this.note('copied');
    } catch {
      this.note('the browser did not allow copying');
    }
  }

  download() {
    const url = URL.createObjectURL(new Blob([this.bytes()], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = 'veskar-console.txt';
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  note(text) {
    this.noteElement.textContent = text;
    setTimeout(() => { if (this.noteElement.textContent === text) this.noteElement.textContent = ''; }, 2000);
  }
}
