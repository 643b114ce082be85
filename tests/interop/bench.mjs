#!/usr/bin/env node
// js-to-js baseline for torv's libp2p benchmark. Two peer.mjs processes on
// loopback (one per process, as in a torv <-> js run), TCP + Noise + Yamux.
//
//   throughput: one stream on /torv-test/sink/1.0.0, --bytes one way (default
//               256 MiB), timed from stream open to the receiver's digest.
//   setup:      dial -> Noise -> Yamux -> echo stream -> first echoed byte,
//               median of --runs fresh connections (default 20, one warm-up).
//
// Prints one JSON line. Gives up after 150 s.

import { parseArgs } from 'node:util'
import { spawnPeer, seedHex } from './driver.mjs'

const { values } = parseArgs({
  options: {
    bytes: { type: 'string', default: String(256 << 20) },
    runs: { type: 'string', default: '20' }
  }
})
const BYTES = Number(values.bytes)
const RUNS = Math.max(1, Math.min(200, Number(values.runs)))
const DEADLINE_MS = 150_000

const median = xs => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

async function run () {
  const a = await spawnPeer({ name: 'A', seed: seedHex(0xa1), timeout: 170, extra: ['--no-conn-monitor'] })
  const b = await spawnPeer({ name: 'B', seed: seedHex(0xb2), listen: [], timeout: 170, extra: ['--no-conn-monitor'] })
  try {
    const addr = a.ready.addrs[0]
    const peer = a.ready.peerId

    const setup = []
    for (let i = 0; i <= RUNS; i++) {
      const r = await b.must({ cmd: 'dial', addr, probe: true }, 20_000)
      if (i > 0) setup.push(r.firstByteMs)
      const n = b.events.length
      await b.must({ cmd: 'hangup', peer })
      await b.waitEvent(e => e.event === 'disconnect' && b.events.indexOf(e) >= n, 5_000)
    }

    await b.must({ cmd: 'dial', addr })
    const s = await b.must({ cmd: 'sink', peer, bytes: BYTES, timeoutMs: 110_000 }, 120_000)
    if (!s.match) throw new Error(`sink digest mismatch: ${JSON.stringify(s)}`)

    return {
      bench: 'js-libp2p<->js-libp2p',
      transport: 'tcp+noise+yamux over 127.0.0.1',
      processes: 2,
      bytes: BYTES,
      transferMs: s.transferMs,
      MBps: +(BYTES / 1e6 / (s.transferMs / 1000)).toFixed(1),
      MiBps: +(BYTES / 2 ** 20 / (s.transferMs / 1000)).toFixed(1),
      setupMedianMs: median(setup),
      setupMinMs: Math.min(...setup),
      setupMaxMs: Math.max(...setup),
      setupRuns: setup.length,
      node: process.version
    }
  } finally {
    await Promise.all([a.close(), b.close()])
  }
}

const deadline = setTimeout(() => {
  console.error('bench: gave up after 150 s')
  process.exit(1)
}, DEADLINE_MS)

run().then(res => {
  console.log(JSON.stringify(res))
  clearTimeout(deadline)
  process.exit(0)
}, err => {
  console.error(`bench: ${err?.stack ?? err}`)
  process.exit(1)
})
