// The DHT11's controls: every change is a line of the sensor's own command
// language (as --control and gdb's `monitor sensor` take it); the answer is
// the sensor's new state, or the refusal shown beside the field.
import { command } from './link.js';

export class SensorPanel {
  constructor() {
    this.state = document.getElementById('sensor-state');
    this.quantity('humidity');
    this.quantity('temperature');
    const frame = document.getElementById('frame');
    document.getElementById('frame-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.send(`frame ${frame.value}`, 'frame-error');
    });
    const fault = document.getElementById('fault');
    fault.addEventListener('change', () => this.send(`fault ${fault.value}`, 'fault-error'));
  }

  quantity(name) {
    const range = document.getElementById(`${name}-range`);
    const number = document.getElementById(name);
    range.addEventListener('input', () => { number.value = Number(range.value).toFixed(1); });
    range.addEventListener('change', () => this.send(`${name} ${Number(range.value).toFixed(1)}`, `${name}-error`));
    number.addEventListener('change', () => {
      range.value = number.value;
      this.send(`${name} ${number.value.trim()}`, `${name}-error`);
    });
  }

  async send(line, errorId) {
    const reply = await command(`sensor ${line}`);
    document.getElementById(errorId).textContent = reply.ok ? '' : reply.line;
    if (reply.ok) this.show(reply.line);
  }

  // The state line, e.g. "sensor: humidity 45.0 %RH, temperature 23.4 °C,
  // frame 45,0,23,4,72, fault none".
  show(line) {
    this.state.textContent = line.replace(/^sensor: /, '');
    const value = (pattern) => { const m = pattern.exec(line); return m ? m[1] : null; };
    const fields = { humidity: value(/humidity (-?[0-9.]+)/), temperature: value(/temperature (-?[0-9.]+)/) };
    for (const [name, v] of Object.entries(fields)) {
      if (v === null) continue;
      const number = document.getElementById(name);
      if (document.activeElement !== number) number.value = v;
      const range = document.getElementById(`${name}-range`);
      if (document.activeElement !== range) range.value = v;
    }
    const frame = value(/frame ([0-9]+(?:,[0-9]+)*)/);
    // Only a hint, never in the way of typing: it follows the sensor even
    // while the field has the focus (the Tab out of temperature lands there).
    if (frame) document.getElementById('frame').placeholder = frame;
    const fault = value(/fault ([a-z-]+)/);
    const faultSelect = document.getElementById('fault');
    if (fault && document.activeElement !== faultSelect) faultSelect.value = fault;
  }
}
