// How every view of the page is made: a class built from its own part of
// the page (a <section>, the header), finding its elements inside it by id,
// and fed the stream's events by name: a view that wants `status` events has
// a method onStatus(event), one that wants `end` onEnd(event).

/** The element with `id` inside `root`; a missing one is a broken page. */
export function part(root, id) {
  const element = root.querySelector(`#${id}`);
  if (!element) throw new Error(`the page has no #${id} inside #${root.id || root.tagName}`);
  return element;
}

/** The method of `view` that takes events named `name`, if it has one. */
export function handlerOf(view, name) {
  const method = view[`on${name[0].toUpperCase()}${name.slice(1)}`];
  return typeof method === 'function' ? method.bind(view) : null;
}
