// A drawing of the board: the Pico 2 with the DHT11 on GPIO 4 (and its
// pull-up) and the console adapter on GPIO 0/1; GPIO 4's level and TX
// activity live.

import { part } from './view.js';

const drawing = `
<svg viewBox="0 0 520 240" xmlns="http://www.w3.org/2000/svg" role="img" aria-labelledby="board-svg-title">
  <title id="board-svg-title">Raspberry Pi Pico 2 with a DHT11 on GPIO 4 and a serial console on GPIO 0 and 1</title>
  <rect x="170" y="20" width="130" height="200" rx="8" fill="#2a7d3b"/>
  <rect x="212" y="90" width="46" height="46" fill="#222"/>
  <text x="235" y="117" fill="#ddd" font-size="10" text-anchor="middle">RP2350</text>
  <rect x="220" y="10" width="30" height="16" rx="2" fill="#bbb"/>
  <text x="235" y="210" fill="#fff" font-size="12" text-anchor="middle">Pico 2</text>
  <g font-size="11" fill="#fff">
    <text x="176" y="44">GP0 TX</text><text x="176" y="64">GP1 RX</text><text x="176" y="104">GP4</text>
    <text x="264" y="44">3V3</text><text x="264" y="64">GND</text>
  </g>
  <g fill="#d4af37"><circle cx="170" cy="40" r="4"/><circle cx="170" cy="60" r="4"/><circle cx="170" cy="100" r="4"/>
    <circle cx="300" cy="40" r="4"/><circle cx="300" cy="60" r="4"/></g>
  <!-- console adapter -->
  <rect x="10" y="20" width="100" height="60" rx="4" fill="#445"/>
  <text x="60" y="45" fill="#fff" font-size="11" text-anchor="middle">USB serial</text>
  <text x="60" y="62" fill="#ccc" font-size="10" text-anchor="middle">115200 8N1</text>
  <circle id="tx-led" class="led-off" cx="100" cy="30" r="5"/>
  <text x="86" y="33" fill="#ccc" font-size="8" text-anchor="end">TX</text>
  <line id="tx-wire" x1="110" y1="40" x2="166" y2="40" stroke="#1f5fbf" stroke-width="3"/>
  <line x1="110" y1="60" x2="166" y2="60" stroke="#888" stroke-width="3"/>
  <!-- DHT11 -->
  <rect x="20" y="130" width="70" height="90" rx="4" fill="#3b7dd8"/>
  <text x="55" y="180" fill="#fff" font-size="12" text-anchor="middle">DHT11</text>
  <line id="gpio4-wire" class="pin-high" x1="90" y1="150" x2="140" y2="150" stroke-width="3"/>
  <line id="gpio4-wire-2" class="pin-high" x1="140" y1="150" x2="140" y2="100" stroke-width="3"/>
  <line id="gpio4-wire-3" class="pin-high" x1="140" y1="100" x2="166" y2="100" stroke-width="3"/>
  <text id="gpio4-level" x="120" y="168" font-size="11" fill="#333">high</text>
  <!-- pull-up from 3V3 to the data line -->
  <polyline points="140,150 140,160" stroke="#555" stroke-width="2" fill="none"/>
  <line x1="304" y1="40" x2="340" y2="40" stroke="#c00" stroke-width="2"/>
  <line x1="340" y1="40" x2="340" y2="190" stroke="#c00" stroke-width="2"/>
  <rect x="330" y="190" width="20" height="36" fill="#e8d7a8" stroke="#555"/>
  <text x="356" y="212" font-size="10" fill="#333">pull-up</text>
  <polyline points="340,226 340,234 140,234 140,160" stroke="#555" stroke-width="2" fill="none"/>
  <text x="150" y="230" font-size="9" fill="#555">data</text>
  <line x1="304" y1="60" x2="380" y2="60" stroke="#000" stroke-width="2"/>
  <text x="384" y="64" font-size="10" fill="#333">GND to DHT11</text>
  <text x="384" y="76" font-size="10" fill="#333">and adapter</text>
  <text id="exchange-count" x="384" y="110" font-size="11" fill="#333"></text>
</svg>`;

export class BoardView {
  constructor(section) {
    const container = part(section, 'board-drawing');
    container.innerHTML = drawing;
    this.wires = ['gpio4-wire', 'gpio4-wire-2', 'gpio4-wire-3'].map((id) => part(container, id));
    this.level = part(container, 'gpio4-level');
    this.exchanges = part(container, 'exchange-count');
    this.led = part(container, 'tx-led');
    this.ledTimer = null;
  }

  onStatus(status) {
    const level = status.gpio4 === 0 ? 'low' : status.gpio4 === 2 ? 'contended' : 'high';
    const cls = status.gpio4 === 0 ? 'pin-low' : status.gpio4 === 2 ? 'pin-x' : 'pin-high';
    for (const wire of this.wires) wire.setAttribute('class', cls);
    this.level.textContent = level;
    this.exchanges.textContent = `DHT11 exchanges: ${status.exchanges}`;
    if (status.tx_active) {
      this.led.setAttribute('class', 'led-on');
      clearTimeout(this.ledTimer);
      this.ledTimer = setTimeout(() => this.led.setAttribute('class', 'led-off'), 150);
    }
  }
}
