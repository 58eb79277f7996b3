// Humidity and temperature over the run (uPlot), from the console's reading
// lines; failed reads are marked on the time axis.
import uPlot from './vendor/uplot/dist/uPlot.esm.js';
import { consoleBytes } from './protocol.js';
import { part } from './view.js';

const readingLine = /^Humidity: (-?[0-9.]+)%, Temperature: (-?[0-9.]+)°C\r?$/;
const failedLine = /^DHT11 read failed\r?$/;
const pointsKept = 20000;
const lineBytesKept = 4096;

export class ReadingsPlot {
  constructor(section) {
    const container = part(section, 'readings-plot');
    this.summary = part(section, 'readings-summary');
    this.clear();
    this.plot = new uPlot({
      width: Math.max(280, container.clientWidth), height: 220,
      scales: { x: { time: false } },
      axes: [{ label: 'virtual time (s)' }, { label: '%RH / °C' }],
      series: [
        {},
        { label: 'humidity (%RH)', stroke: '#1f5fbf', width: 1.5 },
        { label: 'temperature (°C)', stroke: '#c0392b', width: 1.5 },
        { label: 'read failed', stroke: '#b00020', width: 0, points: { show: true, size: 8, fill: '#b00020' } },
      ],
    }, this.data(), container);
    new ResizeObserver(() => this.plot.setSize({ width: Math.max(280, container.clientWidth), height: 220 })).observe(container);
    this.scheduled = false;
  }

  // Console lines: the bytes up to each LF, with the virtual time the
  // server gives for it.
  onConsole(event) {
    const bytes = consoleBytes(event);
    const ends = new Map(event.line_ends);
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] !== 0x0a) {
        if (this.lineBytes.length < lineBytesKept) this.lineBytes.push(bytes[i]);
        continue;
      }
      this.line(new TextDecoder('utf-8').decode(new Uint8Array(this.lineBytes)), ends.get(event.offset + i) ?? null);
      this.lineBytes = [];
    }
  }

  onReset() { this.clear(); }

  clear() {
    this.lineBytes = [];
    this.x = []; this.humidity = []; this.temperature = []; this.failed = [];
    this.readings = 0; this.failures = 0; this.last = '–';
    if (this.plot) this.redraw();
  }

  data() { return [this.x, this.humidity, this.temperature, this.failed]; }

  // One console line (without its LF) that ended at virtual time t (s).
  line(text, t) {
    let match;
    if ((match = readingLine.exec(text))) {
      this.push(t, Number(match[1]), Number(match[2]), null);
      ++this.readings;
      this.last = text.replace(/\r$/, '');
    } else if (failedLine.test(text)) {
      this.push(t, null, null, 0);
      ++this.failures;
      this.last = 'DHT11 read failed';
    } else {
      return;
    }
    if (!this.scheduled) {
      this.scheduled = true;
      setTimeout(() => this.redraw(), 250);
    }
  }

  push(t, h, temp, failed) {
    this.x.push(t); this.humidity.push(h); this.temperature.push(temp); this.failed.push(failed);
    if (this.x.length > pointsKept)
      for (const series of this.data()) series.splice(0, pointsKept / 2);
  }

  redraw() {
    this.scheduled = false;
    this.plot.setData(this.data());
    this.summary.textContent = `${this.readings} readings, ${this.failures} failed reads; last: ${this.last}`;
  }
}
