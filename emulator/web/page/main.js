// The page of rp2350-emu --web: makes each view from its part of the page
// and hands it the stream's events by name (view.js).
import { listen } from './link.js';
import { handlerOf } from './view.js';
import { ConnectionView } from './connection_view.js';
import { RunPanel } from './run_panel.js';
import { BoardView } from './board_view.js';
import { ConsoleView } from './console_view.js';
import { SensorPanel } from './sensor_panel.js';
import { WireView } from './wire_view.js';
import { ReadingsPlot } from './readings_plot.js';

const byId = (id) => document.getElementById(id);
const connection = new ConnectionView(document.querySelector('header'));
const consoleView = new ConsoleView(byId('console'));
const views = [connection, new RunPanel(byId('run')), new BoardView(byId('board')), consoleView,
               new SensorPanel(byId('sensor')), new WireView(byId('wire')), new ReadingsPlot(byId('readings'))];

const link = listen((name, event) => {
  for (const view of views) handlerOf(view, name)?.(event);
}, (state) => connection.onState(state));

// For scripts and tests: the run's console bytes and text as received. Set
// last: boot.js takes its absence for a page that did not start.
window.veskar = {
  link,
  consoleText: () => consoleView.allText(),
  consoleBytes: () => Array.from(consoleView.bytes()),
};
