// The wire: the last DHT11 exchange with each bit's high time, the decoded
// bytes and whether (or why not) the firmware reads them; and the last
// console line on TX with its characters.
import { Timeline } from './timeline.js';
import { decodeDht, firmwareRead } from './decode_dht.js';
import { decodeUart, lastLine, shown } from './decode_uart.js';
import { part } from './view.js';

export class WireView {
  constructor(section) {
    this.dht = new Timeline(part(section, 'dht-timeline'), 'DHT11 data line, last exchange');
    this.tx = new Timeline(part(section, 'tx-timeline'), 'console TX line, last line');
    for (const id of ['dht-bytes', 'dht-checksum', 'dht-bit-count', 'dht-read', 'dht-bits', 'tx-text'])
      this[id] = part(section, id);
  }

  onDht(record) {
    const decoded = decodeDht(record.edges);
    const labels = decoded.bits.map((bit, i) => ({
      t: (bit.highStart + bit.end) / 2, text: String(bit.value), cls: bit.value ? 'one' : 'zero',
      title: `bit ${i}: high ${bit.high.toFixed(1)} µs`,
    }));
    if (decoded.startPulse)
      labels.unshift({ t: (decoded.startPulse.start + decoded.startPulse.end) / 2,
                       text: `start ${((decoded.startPulse.end - decoded.startPulse.start) / 1000).toFixed(2)} ms` });
    // First view: from just before the response to the end, where the bits are.
    const from = decoded.response ? decoded.response.start - 100 : undefined;
    const last = record.edges.length ? record.edges[record.edges.length - 1][0] : 0;
    this.dht.show(record.edges, labels, from !== undefined ? [from, last + 100] : undefined);
    this['dht-bytes'].textContent =
      decoded.bytes.length ? decoded.bytes.join(',') : (decoded.response ? 'incomplete' : 'no answer');
    this['dht-checksum'].textContent = decoded.bytes.length === 5 ? (decoded.checksumOk ? 'OK' : 'wrong') : '–';
    this['dht-bit-count'].textContent = `${decoded.bits.length} bits`;
    const read = firmwareRead(record.edges);
    // Which exchange this is (its virtual time), for scripts and tests.
    this['dht-read'].dataset.start = String(record.start);
    this['dht-read'].textContent = read.read ? `read ${read.bytes.join(',')}` : `not read: ${read.why}`;
    this['dht-read'].classList.toggle('failed', !read.read);
    this['dht-bits'].replaceChildren(...decoded.bits.map((bit, i) => {
      const item = document.createElement('li');
      item.className = 'bit ' + (bit.value ? 'one' : 'zero');
      item.dataset.high = bit.high.toFixed(1);
      item.textContent = `${i}:${bit.value} ${bit.high.toFixed(1)}µs`;
      return item;
    }));
  }

  onTx(record) {
    const line = lastLine(decodeUart(record.edges));
    if (!line.length) return;
    const from = line[0].start, to = line[line.length - 1].end;
    const edges = record.edges.filter(([t]) => t >= from - 20 && t <= to + 20).map(([t, v]) => [t - from + 20, v]);
    const labels = line.map((c) => ({ t: (c.start + c.end) / 2 - from + 20, text: shown(c.byte),
                                      title: `0x${c.byte.toString(16).padStart(2, '0')} at ${(c.start - from).toFixed(1)} µs` }));
    this.tx.show(edges, labels);
    this['tx-text'].textContent = new TextDecoder('utf-8').decode(new Uint8Array(line.map((c) => c.byte)));
  }
}
