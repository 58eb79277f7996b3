// A timing diagram of one line: its level over time in an SVG, with labels
// above, zoom (wheel, buttons, pinch-free double-click) and pan (drag), and
// the time under the pointer with the length of the level it points at.

const svgNs = 'http://www.w3.org/2000/svg';
const top = 28, bottom = 100, labelY = 20, height = 120;

function el(name, attributes, parent) {
  const node = document.createElementNS(svgNs, name);
  for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, v);
  if (parent) parent.appendChild(node);
  return node;
}

// Labels are drawn in labelFont (style.css says the same); their widths are
// measured on a canvas, which lays nothing out.
const labelFont = '10px monospace';
const labelGap = 3;
let measure = null;
function labelWidth(text) {
  measure ??= document.createElement('canvas').getContext('2d');
  measure.font = labelFont;
  return measure.measureText(text).width;
}

function formatUs(us) {
  if (Math.abs(us) >= 1000) return (us / 1000).toFixed(3) + ' ms';
  return us.toFixed(1) + ' µs';
}

export class Timeline {
  constructor(container, name) {
    this.container = container;
    this.edges = [];
    this.labels = [];
    this.span = [0, 1];
    this.view = [0, 1];
    this.svg = el('svg', { role: 'img', 'aria-label': name, preserveAspectRatio: 'none' }, container);
    this.group = el('g', {}, this.svg);
    this.cursor = el('line', { class: 'cursor', y1: 0, y2: height, visibility: 'hidden' }, this.svg);
    // The zoom buttons and the time under the pointer stand in a bar above
    // the drawing, where they hide none of its labels.
    const bar = document.createElement('div');
    bar.className = 'timeline-bar';
    const zoom = document.createElement('div');
    zoom.className = 'zoom';
    for (const [text, action] of [['+', () => this.zoom(0.5)], ['−', () => this.zoom(2)], ['fit', () => this.fit()]]) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.addEventListener('click', action);
      zoom.appendChild(button);
    }
    this.hover = document.createElement('span');
    this.hover.className = 'hover';
    bar.append(zoom, this.hover);
    container.before(bar);
    this.listen();
  }

  width() { return this.svg.clientWidth || 600; }
  // x in a drawing `w` wide: draw() takes the width once, as asking the
  // SVG for it after each element it adds would lay the page out again.
  xOf(t, w) { return (t - this.view[0]) / (this.view[1] - this.view[0]) * w; }
  tOf(x) { return this.view[0] + x / this.width() * (this.view[1] - this.view[0]); }

  listen() {
    this.svg.addEventListener('wheel', (event) => {
      event.preventDefault();
      this.zoom(event.deltaY > 0 ? 1.25 : 0.8, this.tOf(event.offsetX));
    }, { passive: false });
    let drag = null;
    this.svg.addEventListener('pointerdown', (event) => {
      drag = { x: event.clientX, view: [...this.view] };
      this.svg.setPointerCapture(event.pointerId);
    });
    this.svg.addEventListener('pointerup', () => { drag = null; });
    this.svg.addEventListener('pointermove', (event) => {
      if (drag) {
        const dt = (event.clientX - drag.x) / this.width() * (drag.view[1] - drag.view[0]);
        this.view = [drag.view[0] - dt, drag.view[1] - dt];
        this.draw();
      }
      this.showHover(event.offsetX);
    });
    this.svg.addEventListener('pointerleave', () => {
      this.cursor.setAttribute('visibility', 'hidden');
      this.hover.textContent = '';
    });
    this.svg.addEventListener('dblclick', () => this.fit());
    new ResizeObserver(() => this.draw()).observe(this.container);
  }

  zoom(factor, about) {
    const center = about ?? (this.view[0] + this.view[1]) / 2;
    const width = Math.max(1, (this.view[1] - this.view[0]) * factor);
    const ratio = (center - this.view[0]) / (this.view[1] - this.view[0]);
    this.view = [center - width * ratio, center - width * ratio + width];
    this.draw();
  }

  fit() {
    this.view = [...this.span];
    this.draw();
  }

  // edges: [[us, level]]; labels: [{t, text, cls, title}]; view: the
  // stretch to show first (the whole when absent).
  show(edges, labels, view) {
    this.edges = edges;
    this.labels = labels;
    const last = edges.length ? edges[edges.length - 1][0] : 1;
    this.span = [0, Math.max(last * 1.02, 1)];
    this.view = view ? [...view] : [...this.span];
    this.draw();
  }

  levelY(level) { return level === 0 ? bottom : top; }

  draw() {
    const w = this.width();
    this.svg.setAttribute('viewBox', `0 0 ${w} ${height}`);
    this.group.replaceChildren();
    if (!this.edges.length) return;
    let points = '';
    let level = 1;
    points += `${this.xOf(this.span[0], w)},${this.levelY(1)} `;
    for (const [t, value] of this.edges) {
      const nx = this.xOf(t, w);
      points += `${nx},${this.levelY(level)} ${nx},${this.levelY(value === 0 ? 0 : 1)} `;
      level = value === 0 ? 0 : 1;
    }
    points += `${this.xOf(this.span[1], w)},${this.levelY(level)}`;
    el('polyline', { class: 'wave', points }, this.group);
    // Contended stretches: a thick mark along the top.
    for (let i = 0; i + 1 < this.edges.length; ++i)
      if (this.edges[i][1] === 2)
        el('line', { class: 'wave-x', x1: this.xOf(this.edges[i][0], w), x2: this.xOf(this.edges[i + 1][0], w), y1: top, y2: top }, this.group);
    // Labels only where they fit: each is centred on its time, and one that
    // would touch the last one drawn (or an edge of the view) is left out.
    let lastRight = -Infinity;
    for (const label of this.labels) {
      const lx = this.xOf(label.t, w);
      const half = labelWidth(label.text) / 2;
      if (lx - half < 0 || lx + half > w || lx - half < lastRight + labelGap) continue;
      const text = el('text', { class: 'label ' + (label.cls ?? ''), x: lx, y: labelY, 'text-anchor': 'middle' }, this.group);
      text.textContent = label.text;
      if (label.title) el('title', {}, text).textContent = label.title;
      lastRight = lx + half;
    }
    el('text', { class: 'label', x: 4, y: height - 4 }, this.group).textContent = formatUs(this.view[0]);
    el('text', { class: 'label', x: w - 4, y: height - 4, 'text-anchor': 'end' }, this.group).textContent = formatUs(this.view[1]);
  }

  showHover(x) {
    const t = this.tOf(x);
    this.cursor.setAttribute('x1', x);
    this.cursor.setAttribute('x2', x);
    this.cursor.setAttribute('visibility', 'visible');
    let from = 0, to = null, level = 1;
    for (const [at, value] of this.edges) {
      if (at > t) { to = at; break; }
      from = at;
      level = value;
    }
    const length = to === null ? '' : `, ${level === 0 ? 'low' : level === 2 ? 'contended' : 'high'} for ${formatUs(to - from)}`;
    this.hover.textContent = `t = ${formatUs(t)}${length}`;
  }
}
