// The page's reading of the server's events and answers: every sample the
// server's own writer prints (tests/web_page/page_event_samples.cpp, its path in
// PAGE_EVENT_SAMPLES) passes the page's checks (page/protocol.js) and means
// what the page takes it to mean; every event the page knows has samples;
// and the checks refuse what is malformed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { answerProblems, consoleBytes, eventProblems, eventShapes } from '../../emulator/web/page/protocol.js';

function samples() {
  const program = process.env.PAGE_EVENT_SAMPLES;
  assert.ok(program, 'PAGE_EVENT_SAMPLES names the server\'s sample writer');
  return execFileSync(program, { encoding: 'utf8' }).trim().split('\n').map((line) => JSON.parse(line));
}

test('every event and answer the server writes is one the page reads', () => {
  const seen = new Set();
  for (const { name, data } of samples()) {
    seen.add(name);
    const problems = name === 'answer' ? answerProblems(data) : eventProblems(name, data);
    assert.deepEqual(problems, [], `${name} ${JSON.stringify(data)}`);
  }
  assert.deepEqual([...seen].sort(), [...Object.keys(eventShapes), 'answer'].sort());
});

test('the samples mean what the page takes them to mean', () => {
  const all = samples();
  const of = (name) => all.filter((s) => s.name === name).map((s) => s.data);
  const [text, binary] = of('console');
  assert.equal(new TextDecoder().decode(consoleBytes(text)), 'arithmetic_operator: 50\r\nincrement_operator: 5\r\n');
  assert.deepEqual(text.line_ends, [[24, 0.038], [50, 2.038]]);
  assert.deepEqual([...consoleBytes(binary)], [0, 1, 255, 34, 92]);
  const [healthy, negative, unreadable] = of('sensor');
  assert.deepEqual(healthy, { humidity: 45, temperature: 23.4, frame: [45, 0, 23, 4, 72], fault: 'none' });
  assert.deepEqual([negative.humidity, negative.temperature, negative.fault], [0, -5.3, 'late']);
  assert.deepEqual([unreadable.humidity, unreadable.temperature, unreadable.fault], [null, null, 'stuck-low']);
  const wire = of('dht')[1];
  assert.equal(wire.start, 2);
  assert.deepEqual(wire.edges, [[0, 0], [18001.053, 1], [18031.053, 2], [18042.053, 0]]);
  const ends = of('end');
  assert.deepEqual(ends.map((e) => e.exit_status), [0, 3, 1]);
  assert.match(ends[1].verdict, /^FAILED: .*"Humidity: 99.0%"$/);
  assert.ok(Math.abs(of('status')[1].t - 86400) < 1e-6);
  const refused = of('answer')[3];
  assert.equal(refused.ok, false);
  assert.deepEqual(refused.sensor.frame, [45, 0, 23, 4, 72]);
});

test('malformed events and answers are refused, each with what is wrong', () => {
  const cases = [
    ['status', { t: 1 }, /no cycles/],
    ['status', { t: '1', cycles: 0, speed: 1, paused: false, times_real_time: 0, wfe_percent: 0, gpio4: 1,
      tx_active: false, exchanges: 0, console_bytes: 0 }, /^t is "1"$/],
    ['sensor', { line: 'sensor: humidity 45.0 %RH' }, /no humidity/],
    ['sensor', { humidity: 45, temperature: 23.4, frame: [45, 0, 23, 4], fault: 'none' }, /frame/],
    ['dht', { start: 0, edges: [[0, 3]] }, /edges/],
    ['console', { offset: -1, bytes: '', line_ends: [] }, /offset/],
    ['end', { exit_status: 0, t: 1 }, /no verdict/],
    ['reset', null, /not an object/],
    ['reset', [], /not an object/],
    ['hello', {}, /unknown event hello/],
  ];
  for (const [name, data, said] of cases) {
    const problems = eventProblems(name, data);
    assert.ok(problems.some((p) => said.test(p)), `${name} ${JSON.stringify(data)}: ${problems}`);
  }
  assert.deepEqual(answerProblems({ ok: 'yes', line: 'x' }), ['ok is "yes"']);
  assert.ok(answerProblems({ ok: true, line: 'x', sensor: { humidity: 1 } }).length > 0);
});
