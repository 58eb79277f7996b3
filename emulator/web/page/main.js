// The page of rp2350-emu --web: wires the event stream to the views.
import { listen } from './link.js';
import { ConsoleView } from './console_view.js';
import { SensorPanel } from './sensor_panel.js';
import { WireView } from './wire_view.js';
import { ReadingsPlot } from './readings_plot.js';
import { RunPanel } from './run_panel.js';
import { BoardView } from './board_view.js';

const consoleView = new ConsoleView(document.getElementById('terminal'), document.getElementById('console-text'),
                                    document.getElementById('console-note'));
const sensor = new SensorPanel();
const wire = new WireView();
const readings = new ReadingsPlot(document.getElementById('readings-plot'), document.getElementById('readings-summary'));
const run = new RunPanel();
const board = new BoardView(document.getElementById('board-drawing'));

document.getElementById('console-clear').addEventListener('click', () => consoleView.clear({ forgetBytes: false }));
document.getElementById('console-copy').addEventListener('click', () => consoleView.copy());
document.getElementById('console-download').addEventListener('click', () => consoleView.download());

// Console lines for the plot: bytes up to each LF, with the virtual time
// the server gives for it.
let lineBytes = [];
let expectedOffset = 0;

function fromBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

function onConsole(event) {
  const bytes = fromBase64(event.bytes);
  if (event.offset !== expectedOffset) consoleView.note(`${event.offset - expectedOffset} bytes dropped by the server`);
  expectedOffset = event.offset + bytes.length;
  consoleView.write(bytes);
  const ends = new Map(event.line_ends.map(([offset, t]) => [offset, t]));
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] !== 0x0a) { if (lineBytes.length < 4096) lineBytes.push(bytes[i]); continue; }
    readings.line(new TextDecoder('utf-8').decode(new Uint8Array(lineBytes)), ends.get(event.offset + i) ?? null);
    lineBytes = [];
  }
}

function onReset() {
  consoleView.clear({ forgetBytes: true });
  readings.clear();
  lineBytes = [];
  expectedOffset = -1; // the next console event says where the run starts
}

listen({
  reset: onReset,
  console: (event) => {
    if (expectedOffset === -1) expectedOffset = event.offset;
    onConsole(event);
  },
  status: (status) => { run.show(status); board.show(status); },
  sensor: (event) => sensor.show(event.line),
  dht: (record) => wire.showExchange(record),
  tx: (record) => wire.showBurst(record),
}, (state) => { document.getElementById('connection').textContent = state; });

// For scripts and tests: the run's console bytes and text as received.
window.veskar = {
  consoleText: () => consoleView.allText(),
  consoleBytes: () => Array.from(consoleView.bytes()),
};
