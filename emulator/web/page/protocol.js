// What the page receives from rp2350-emu --web, the page's side of the
// server's emulator/web/page_events.h: the events of the stream (/events,
// server-sent events) and the answer to a command (POST /command). Every
// event is checked against its shape as it arrives, so a server and a page
// that disagree say so on the page instead of showing wrong figures.

/**
 * @typedef {{generation: number}} ResetEvent
 *   The board started over: the console and the readings begin again.
 * @typedef {{offset: number, bytes: string, line_ends: Array<[number, number]>}} ConsoleEvent
 *   Console bytes (base64) from `offset` in the run's console on; for each LF
 *   among them, its offset and the virtual time (s) at which it ended.
 * @typedef {{t: number, cycles: number, speed: number, paused: boolean, times_real_time: number,
 *            wfe_percent: number, gpio4: number, tx_active: boolean, exchanges: number,
 *            console_bytes: number}} StatusEvent
 *   The run's figures: virtual time (s), report cycles, the pace (times real
 *   time, 0 for as fast as it goes), GPIO 4's level (0, 1, 2 where both ends
 *   drive), whether TX sent since the last status, DHT11 exchanges, console bytes.
 * @typedef {{humidity: ?number, temperature: ?number, frame: number[], fault: string}} SensorEvent
 *   The sensor's state: humidity (%RH) and temperature (°C) as the frame
 *   carries them (null when it does not carry them as the firmware reads
 *   them), the five frame bytes, the fault ("none", "absent", ...).
 * @typedef {{start: number, edges: Array<[number, number]>}} WireEvent
 *   `dht` (the last exchange) and `tx` (the last console burst): the first
 *   edge's virtual time (s), then each edge as [µs from it, level 0/1/2].
 * @typedef {{exit_status: number, verdict: string, t: number}} EndEvent
 *   The run is over: its exit status, the verdict line it printed (empty
 *   when none) and the virtual time (s). No event follows.
 * @typedef {{ok: boolean, line: string, sensor?: SensorEvent}} CommandAnswer
 *   A command's answer: taken or refused, one line saying so, and for a
 *   sensor command the sensor's state (taken or not).
 */

const number = (v) => typeof v === 'number' && Number.isFinite(v);
const count = (v) => Number.isInteger(v) && v >= 0;
const boolean = (v) => typeof v === 'boolean';
const string = (v) => typeof v === 'string';
const nullOr = (check) => (v) => v === null || check(v);
const pairsOf = (first, second) => (v) => Array.isArray(v) &&
  v.every((p) => Array.isArray(p) && p.length === 2 && first(p[0]) && second(p[1]));
const level = (v) => v === 0 || v === 1 || v === 2;
const frame = (v) => Array.isArray(v) && v.length === 5 && v.every((b) => Number.isInteger(b) && b >= 0 && b <= 255);

const sensorShape = {
  humidity: nullOr(number), temperature: nullOr(number), frame, fault: string,
};

/** Each event's fields and the check each must pass. */
export const eventShapes = {
  reset: { generation: count },
  console: { offset: count, bytes: string, line_ends: pairsOf(count, number) },
  status: {
    t: number, cycles: count, speed: number, paused: boolean, times_real_time: number, wfe_percent: number,
    gpio4: level, tx_active: boolean, exchanges: count, console_bytes: count,
  },
  sensor: sensorShape,
  dht: { start: number, edges: pairsOf(number, level) },
  tx: { start: number, edges: pairsOf(number, level) },
  end: { exit_status: count, verdict: string, t: number },
};

const answerShape = { ok: boolean, line: string };

function problemsWith(shape, data, optional = {}) {
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return ['not an object'];
  const problems = [];
  for (const [field, check] of Object.entries(shape))
    if (!(field in data)) problems.push(`no ${field}`);
    else if (!check(data[field])) problems.push(`${field} is ${JSON.stringify(data[field])?.slice(0, 40)}`);
  for (const [field, check] of Object.entries(optional))
    if (field in data && !check(data[field])) problems.push(`${field} is malformed`);
  return problems;
}

/** What is wrong with an event of type `name`: an empty list when nothing. */
export function eventProblems(name, data) {
  const shape = eventShapes[name];
  return shape ? problemsWith(shape, data) : [`unknown event ${name}`];
}

/** What is wrong with a command's answer: an empty list when nothing. */
export function answerProblems(data) {
  return problemsWith(answerShape, data, { sensor: (v) => problemsWith(sensorShape, v).length === 0 });
}

const decoded = new WeakMap();

/** A console event's bytes (decoded once, whoever asks). */
export function consoleBytes(event) {
  let bytes = decoded.get(event);
  if (!bytes) {
    const raw = atob(event.bytes);
    bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    decoded.set(event, bytes);
  }
  return bytes;
}
