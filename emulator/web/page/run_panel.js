// Run controls (pause, resume, step, reset, speed) and the run's figures.
import { command } from './link.js';

const speedValue = { 0: 'max', 1: '1', 10: '10', 100: '100' };

export class RunPanel {
  constructor() {
    this.error = document.getElementById('run-error');
    for (const name of ['pause', 'resume', 'step', 'reset'])
      document.getElementById(name).addEventListener('click', () => this.send(name));
    this.speed = document.getElementById('speed');
    this.speed.addEventListener('change', () => this.send(`speed ${this.speed.value}`));
  }

  async send(text) {
    const reply = await command(text);
    this.error.textContent = reply.ok ? '' : reply.line;
  }

  show(status) {
    const set = (id, text) => { document.getElementById(id).textContent = text; };
    set('virtual-time', `${status.t.toFixed(3)} s`);
    set('report-cycle', String(status.cycles));
    set('times-real-time', status.paused ? '0' : `${status.times_real_time.toFixed(1)}×`);
    set('wfe', `${status.wfe_percent.toFixed(1)} %`);
    set('run-state', status.paused ? 'paused' : 'running');
    const value = speedValue[status.speed] ?? String(status.speed);
    if (document.activeElement !== this.speed) this.speed.value = value;
  }
}
