// The page's two ways to the run: the server's event stream (everything the
// board does, protocol.js) and one POST per command (plain text, the
// server's command language), answered with {ok, line[, sensor]}.
import { answerProblems, eventProblems, eventShapes } from './protocol.js';

/**
 * Opens the stream and hands each event, once checked, to `deliver(name,
 * data)`; `onState(text)` hears how the link stands. After the `end` event
 * the stream is closed: the run is over and its server is going.
 */
export function listen(deliver, onState) {
  const source = new EventSource('events');
  let ended = false;
  source.onopen = () => onState('connected');
  source.onerror = () => { if (!ended) onState('reconnecting…'); };
  for (const name of Object.keys(eventShapes)) {
    source.addEventListener(name, (event) => {
      let data;
      try {
        data = JSON.parse(event.data);
      } catch (error) {
        onState(`the server sent a ${name} event that is not JSON (${error.message})`);
        return;
      }
      const problems = eventProblems(name, data);
      if (problems.length) {
        onState(`the server sent a ${name} event this page does not read: ${problems.join(', ')}`);
        return;
      }
      if (name === 'end') {
        ended = true;
        source.close();
      }
      deliver(name, data);
    });
  }
  return source;
}

/** Sends one command; its answer, or {ok: false} with why there is none. */
export async function command(text) {
  try {
    const response = await fetch('command', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: text });
    const reply = await response.json();
    const problems = answerProblems(reply);
    if (problems.length) return { ok: false, line: `the server's answer is malformed: ${problems.join(', ')}` };
    return reply;
  } catch (error) {
    return { ok: false, line: `no answer from the emulator (${error.message})` };
  }
}
