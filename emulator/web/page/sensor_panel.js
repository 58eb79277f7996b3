// The DHT11's controls: every change is a line of the sensor's own command
// language (as --control and gdb's `monitor sensor` take it); the answer
// carries the sensor's state, which the controls then show, and a refusal
// is shown beside the field, which goes back to the sensor's value.
import { command } from './link.js';
import { part } from './view.js';

// What the server takes in a command: printable ASCII, 256 bytes in all.
const commandText = /^[\x20-\x7e]*$/;
const commandMax = 256;

export class SensorPanel {
  constructor(section) {
    this.section = section;
    this.state = part(section, 'sensor-state');
    this.fields = {
      humidity: { number: part(section, 'humidity'), range: part(section, 'humidity-range') },
      temperature: { number: part(section, 'temperature'), range: part(section, 'temperature-range') },
    };
    this.frame = part(section, 'frame');
    this.fault = part(section, 'fault');
    this.last = null;
    for (const name of Object.keys(this.fields)) this.quantity(name);
    part(section, 'frame-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.send(`frame ${this.frame.value}`, 'frame-error');
    });
    this.fault.addEventListener('change', () => this.send(`fault ${this.fault.value}`, 'fault-error'));
  }

  quantity(name) {
    const { number, range } = this.fields[name];
    range.addEventListener('input', () => { number.value = Number(range.value).toFixed(1); });
    range.addEventListener('change', () => this.send(`${name} ${Number(range.value).toFixed(1)}`, `${name}-error`));
    number.addEventListener('change', () => {
      range.value = number.value;
      this.send(`${name} ${number.value.trim()}`, `${name}-error`);
    });
  }

  async send(line, errorId) {
    const text = `sensor ${line}`;
    // Refused here what the server would refuse as a malformed request.
    const reply = !commandText.test(text) ? { ok: false, line: 'only printable ASCII characters are taken' }
      : text.length > commandMax ? { ok: false, line: `at most ${commandMax - 7} characters are taken` }
        : await command(text);
    // A change taken makes every earlier refusal old news.
    for (const error of this.section.querySelectorAll('.error')) if (reply.ok || error.id === errorId) error.textContent = '';
    if (!reply.ok) part(this.section, errorId).textContent = reply.line;
    const state = reply.sensor ?? this.last;
    // Taken, the controls show the new state; refused, the field the entry
    // was made in goes back to the sensor's value, focus or not.
    if (state) this.show(state, { force: !reply.ok });
  }

  onSensor(state) { this.show(state, { force: false }); }

  onEnd() {
    for (const control of this.section.querySelectorAll('input, select, button')) control.disabled = true;
  }

  // A field the user is in keeps what they are typing unless `force`.
  show(state, { force }) {
    this.last = state;
    const values = { humidity: state.humidity, temperature: state.temperature };
    const shown = [];
    if (values.humidity !== null) shown.push(`humidity ${values.humidity.toFixed(1)} %RH`);
    if (values.temperature !== null) shown.push(`temperature ${values.temperature.toFixed(1)} °C`);
    const frame = state.frame.join(',');
    this.state.textContent = [...shown, `frame ${frame}`, `fault ${state.fault}`].join(', ');
    for (const [name, value] of Object.entries(values)) {
      if (value === null) continue;
      const { number, range } = this.fields[name];
      if (force || document.activeElement !== number) number.value = value.toFixed(1);
      if (force || document.activeElement !== range) range.value = value.toFixed(1);
    }
    // Only a hint, never in the way of typing: it follows the sensor even
    // while the field has the focus (the Tab out of temperature lands there).
    this.frame.placeholder = frame;
    if (force || document.activeElement !== this.fault) this.fault.value = state.fault;
  }
}
