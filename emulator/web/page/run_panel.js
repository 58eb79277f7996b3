// Run controls (pause, resume, step, reset, speed) and the run's figures;
// once the run is over, how it ended, and the controls put away.
import { command } from './link.js';
import { part } from './view.js';

const speedValue = { 0: 'max', 1: '1', 10: '10', 100: '100' };
const buttons = ['pause', 'resume', 'step', 'reset'];

export class RunPanel {
  constructor(section) {
    this.section = section;
    this.error = part(section, 'run-error');
    this.ending = part(section, 'run-end');
    this.figures = Object.fromEntries(['virtual-time', 'report-cycle', 'times-real-time', 'wfe', 'run-state']
      .map((id) => [id, part(section, id)]));
    for (const name of buttons) part(section, name).addEventListener('click', () => this.send(name));
    this.speed = part(section, 'speed');
    this.speed.addEventListener('change', () => this.send(`speed ${this.speed.value}`));
  }

  async send(text) {
    const reply = await command(text);
    this.error.textContent = reply.ok ? '' : reply.line;
  }

  onStatus(status) {
    const set = (id, text) => { this.figures[id].textContent = text; };
    set('virtual-time', `${status.t.toFixed(3)} s`);
    set('report-cycle', String(status.cycles));
    set('times-real-time', status.paused ? '0' : `${status.times_real_time.toFixed(1)}×`);
    set('wfe', `${status.wfe_percent.toFixed(1)} %`);
    set('run-state', status.paused ? 'paused' : 'running');
    const value = speedValue[status.speed] ?? String(status.speed);
    if (document.activeElement !== this.speed) this.speed.value = value;
  }

  onEnd(end) {
    this.figures['virtual-time'].textContent = `${end.t.toFixed(3)} s`;
    this.figures['times-real-time'].textContent = '–';
    this.figures['run-state'].textContent = 'ended';
    this.ending.textContent = `The run is over: ${end.verdict || 'no verdict (nothing was checked)'}; ` +
                              `exit status ${end.exit_status}.`;
    this.ending.classList.toggle('failed', end.exit_status !== 0);
    this.ending.hidden = false;
    for (const name of buttons) part(this.section, name).disabled = true;
    this.speed.disabled = true;
  }
}
