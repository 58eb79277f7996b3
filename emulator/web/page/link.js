// The page's two ways to the run: the server's event stream (everything the
// board does) and one POST per command (plain text, the server's command
// language), answered with {ok, line}.

export function listen(handlers, onState) {
  const source = new EventSource('events');
  source.onopen = () => onState('connected');
  source.onerror = () => onState('reconnecting…');
  for (const [name, handler] of Object.entries(handlers))
    source.addEventListener(name, (event) => handler(JSON.parse(event.data)));
  return source;
}

export async function command(text) {
  try {
    const response = await fetch('command', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: text });
    const reply = await response.json();
    return { ok: reply.ok === true, line: String(reply.line ?? '') };
  } catch (error) {
    return { ok: false, line: `no answer from the emulator (${error.message})` };
  }
}
