#!/usr/bin/env node
// A js-libp2p peer scripted over stdin/stdout (JSON lines), used as an
// independent counterpart by torv's interop tests. See README.md for the
// command and event list.
//
// Safety: it only ever listens on, dials, or accepts loopback addresses, runs
// no discovery of any kind, and exits on stdin EOF, on "quit", or after
// --timeout seconds, whichever comes first.

import { createHash, createCipheriv } from 'node:crypto'
import { setMaxListeners } from 'node:events'
import { createInterface } from 'node:readline'
import { parseArgs } from 'node:util'
import { pathToFileURL } from 'node:url'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { circuitRelayServer, circuitRelayTransport } from '@libp2p/circuit-relay-v2'
import { generateKeyPairFromSeed } from '@libp2p/crypto/keys'
import { dcutr } from '@libp2p/dcutr'
import { identify } from '@libp2p/identify'
import { peerIdFromString } from '@libp2p/peer-id'
import { ping } from '@libp2p/ping'
import { tcp } from '@libp2p/tcp'
import { multiaddr } from '@multiformats/multiaddr'
import { createLibp2p } from 'libp2p'

export const ECHO_PROTOCOL = '/torv-test/echo/1.0.0'
export const SINK_PROTOCOL = '/torv-test/sink/1.0.0'
const STREAM_LIMIT = 1024
const CHUNK = 64 * 1024

// ---------------------------------------------------------------- output

function emit (obj) {
  process.stdout.write(JSON.stringify(obj) + '\n')
}

function warn (...args) {
  process.stderr.write(`peer.mjs: ${args.join(' ')}\n`)
}

// ---------------------------------------------------------------- loopback guard

function isLoopbackHost (host) {
  return host === '::1' || host === 'localhost' || /^127\.\d+\.\d+\.\d+$/.test(host)
}

function isLoopbackAddr (ma) {
  try {
    const first = ma.stringTuples()[0]
    if (first == null) return false
    const [code, value] = first
    // 4 = ip4, 41 = ip6, 53/54/55 = dns/dns4/dns6
    if (code === 4 || code === 41 || code === 53 || code === 54 || code === 55) {
      return isLoopbackHost(value)
    }
    return false
  } catch {
    return false
  }
}

// ---------------------------------------------------------------- data

// Deterministic pseudo-random bytes: AES-128-CTR keystream keyed by a label.
export function byteSource (label, total, chunk = CHUNK) {
  const key = createHash('sha256').update(`torv-interop:${label}`).digest()
  const cipher = createCipheriv('aes-128-ctr', key.subarray(0, 16), key.subarray(16, 32))
  const zeros = Buffer.alloc(chunk)
  let left = total
  return {
    next () {
      if (left <= 0) return null
      const n = Math.min(chunk, left)
      left -= n
      return cipher.update(n === chunk ? zeros : zeros.subarray(0, n))
    }
  }
}

// Writes `bytes` bytes (while reading concurrently), half-closes, reads to EOF.
export async function runEcho (stream, { bytes, label, signal }) {
  const sent = createHash('sha256')
  const received = createHash('sha256')
  let receivedBytes = 0
  let firstByteAt = null
  const head = []
  let headBytes = 0
  const src = byteSource(label, bytes)

  const writer = stream.sink((async function * () {
    for (let buf = src.next(); buf != null; buf = src.next()) {
      sent.update(buf)
      yield buf
    }
  })())

  const reader = (async () => {
    for await (const chunk of stream.source) {
      if (firstByteAt == null) firstByteAt = Date.now()
      for (const buf of chunk) {
        received.update(buf)
        receivedBytes += buf.byteLength
        if (headBytes < 64) {
          head.push(Buffer.from(buf.subarray(0, 64 - headBytes)))
          headBytes += head.at(-1).byteLength
        }
      }
    }
  })()

  const onAbort = () => stream.abort(new Error('echo timed out'))
  signal?.addEventListener('abort', onAbort, { once: true })
  try {
    await Promise.all([writer, reader])
  } finally {
    signal?.removeEventListener('abort', onAbort)
  }
  return {
    sentSha256: sent.digest('hex'),
    receivedSha256: received.digest('hex'),
    sentBytes: bytes,
    receivedBytes,
    firstByteAt,
    head: Buffer.concat(head)
  }
}

// ---------------------------------------------------------------- node

export async function createPeer ({ seed, listen = [], connMonitor = true, relayServer = false, relayClient = false, holePunch = false }) {
  const privateKey = await generateKeyPairFromSeed('Ed25519', seed)
  const loopbackOnly = {
    denyDialMultiaddr: async (ma) => !isLoopbackAddr(ma),
    denyInboundConnection: async (maConn) => !isLoopbackAddr(maConn.remoteAddr)
  }
  return createLibp2p({
    privateKey,
    addresses: { listen, announce: [], noAnnounce: [] },
    // The relay transport dials and listens on /p2p-circuit addresses; it only
    // reserves on relays it is told to listen on (see the reserve command).
    transports: relayClient ? [tcp(), circuitRelayTransport({ reservationCompletionTimeout: 10_000 })] : [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()],
    connectionGater: loopbackOnly,
    connectionManager: {
      // Loopback peers skip the per-host inbound rate limit (5/s by default),
      // the pending-connection cap and maxConnections.
      allow: ['/ip4/127.0.0.0/ipcidr/8', '/ip6/::1/ipcidr/128'],
      inboundConnectionThreshold: 10_000,
      maxIncomingPendingConnections: 1_000,
      maxConnections: 1_000
    },
    connectionMonitor: { enabled: connMonitor },
    peerDiscovery: [],
    services: {
      identify: identify({ runOnConnectionOpen: false }),
      ping: ping(),
      // Default reservation limits; loopback addresses count as verified, so
      // reservations carry the relay's loopback listen addresses.
      ...(relayServer ? { relay: circuitRelayServer() } : {}),
      ...(holePunch ? { dcutr: dcutr() } : {})
    }
  })
}

export async function handleEcho ({ stream }) {
  try {
    // sink() ends when the remote half-closes, then sends our own FIN.
    await stream.sink(stream.source)
  } catch (err) {
    stream.abort(err)
  }
}

// Reads to EOF, then answers with an 8-byte big-endian byte count followed by
// the 32-byte SHA-256 of everything read, and closes.
export async function handleSink ({ stream }) {
  try {
    await stream.sink((async function * () {
      const h = createHash('sha256')
      let n = 0
      for await (const chunk of stream.source) {
        for (const buf of chunk) {
          h.update(buf)
          n += buf.byteLength
        }
      }
      const reply = Buffer.alloc(40)
      reply.writeBigUInt64BE(BigInt(n), 0)
      h.digest().copy(reply, 8)
      yield reply
    })())
  } catch (err) {
    stream.abort(err)
  }
}

// ---------------------------------------------------------------- commands

function peerArg (cmd) {
  if (typeof cmd.peer !== 'string') throw new Error('missing "peer"')
  return peerIdFromString(cmd.peer)
}

function bounded (cmd, defMs) {
  const ms = Number.isFinite(cmd.timeoutMs) ? cmd.timeoutMs : defMs
  const signal = AbortSignal.timeout(ms)
  setMaxListeners(Infinity, signal)
  return signal
}

// "limited": true lets the stream run on a limited (relayed) connection.
function streamOptions (cmd, signal) {
  return {
    signal,
    maxOutboundStreams: STREAM_LIMIT,
    negotiateFully: cmd.lazy !== true,
    runOnLimitedConnection: cmd.limited === true
  }
}

// Opens a stream on the connection libp2p picks for the peer (an unlimited
// one if there is any) and says which connection that was.
async function openStream (node, peer, protocol, cmd, signal) {
  const conn = await node.dial(peer, { signal })
  const stream = await conn.newStream(protocol, streamOptions(cmd, signal))
  return { conn, stream }
}

// Remaining allowance of a limited connection as js-libp2p tracks it: `bytes`
// (both directions together) and `seconds`, each null when not limited.
function limitsOf (conn) {
  const l = conn.limits
  if (l == null) return null
  return { bytes: l.bytes == null ? null : Number(l.bytes), seconds: l.seconds ?? null }
}

// Settles like `promise`, or rejects once `signal` aborts.
function untilAborted (promise, signal, what) {
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(new Error(`${what} timed out`))
    signal.addEventListener('abort', onAbort, { once: true })
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort))
  })
}

function isCircuit (ma) {
  return ma.protoNames().includes('p2p-circuit')
}

function relayTransportOf (node) {
  return node.components.transportManager.getTransports()
    .find(t => t[Symbol.toStringTag] === '@libp2p/circuit-relay-v2-transport')
}

// The transport manager wraps listen failures in an error listing every
// address with its stack; keep the relay's answer (or the first cause).
function reserveError (err) {
  const text = String(err?.message ?? err)
  const status = text.match(/reservation failed with status \w+/)
  if (status != null) return status[0]
  const cause = text.match(/\/p2p-circuit: (.*)/)
  return cause != null ? cause[1].trim() : text.split('\n')[0]
}

async function echoOnce (node, peer, cmd, label, signal) {
  const protocol = cmd.protocol ?? ECHO_PROTOCOL
  const bytes = Number.isInteger(cmd.bytes) && cmd.bytes >= 0 ? cmd.bytes : 1024
  const t0 = Date.now()
  const { conn, stream } = await openStream(node, peer, protocol, cmd, signal)
  const res = await runEcho(stream, { bytes, label, signal })
  const ms = Date.now() - t0
  return {
    protocol: stream.protocol,
    limited: conn.limits != null,
    sentSha256: res.sentSha256,
    receivedSha256: res.receivedSha256,
    sentBytes: res.sentBytes,
    receivedBytes: res.receivedBytes,
    match: res.sentSha256 === res.receivedSha256 && res.receivedBytes === bytes,
    ms,
    firstByteMs: res.firstByteAt == null ? null : res.firstByteAt - t0
  }
}

const commands = {
  async dial (node, cmd) {
    if (typeof cmd.addr !== 'string') throw new Error('missing "addr"')
    const ma = multiaddr(cmd.addr)
    if (!isLoopbackAddr(ma)) throw new Error('refusing to dial a non-loopback address')
    const t0 = Date.now()
    const signal = bounded(cmd, 15_000)
    // A /p2p-circuit address gives a limited connection through the relay.
    const conn = await node.dial(ma, { signal })
    const out = {
      peerId: conn.remotePeer.toString(),
      remoteAddr: conn.remoteAddr.toString(),
      encryption: conn.encryption,
      multiplexer: conn.multiplexer,
      limited: conn.limits != null,
      ms: Date.now() - t0
    }
    if (cmd.probe === true) {
      // Connection setup as a user sees it: dial until the first echoed byte.
      const stream = await conn.newStream(ECHO_PROTOCOL, { ...streamOptions(cmd, signal), runOnLimitedConnection: true })
      const res = await runEcho(stream, { bytes: 1, label: 'probe', signal })
      if (res.firstByteAt == null) throw new Error('probe: no echo')
      out.firstByteMs = res.firstByteAt - t0
    }
    return out
  },

  async echo (node, cmd) {
    const peer = peerArg(cmd)
    const { match, ...rest } = await echoOnce(node, peer, cmd, `echo:${cmd.seed ?? cmd.id}`, bounded(cmd, 60_000))
    return { ...rest, match }
  },

  async echoMany (node, cmd) {
    const peer = peerArg(cmd)
    const n = Number.isInteger(cmd.streams) && cmd.streams > 0 ? Math.min(cmd.streams, STREAM_LIMIT) : 10
    const signal = bounded(cmd, 60_000)
    const t0 = Date.now()
    const results = await Promise.allSettled(
      Array.from({ length: n }, (_, i) => echoOnce(node, peer, cmd, `echoMany:${cmd.seed ?? cmd.id}:${i}`, signal))
    )
    const errors = []
    let matched = 0
    for (const r of results) {
      if (r.status === 'fulfilled' && r.value.match) matched++
      else if (r.status === 'rejected' && errors.length < 5) errors.push(String(r.reason?.message ?? r.reason))
      else if (r.status === 'fulfilled' && errors.length < 5) errors.push(`mismatch: got ${r.value.receivedBytes} bytes`)
    }
    return { streams: n, matched, failed: n - matched, errors, ms: Date.now() - t0 }
  },

  async sink (node, cmd) {
    const peer = peerArg(cmd)
    const signal = bounded(cmd, 120_000)
    const t0 = Date.now()
    const { conn, stream } = await openStream(node, peer, cmd.protocol ?? SINK_PROTOCOL, cmd, signal)
    const tOpen = Date.now()
    const res = await runEcho(stream, {
      bytes: Number.isInteger(cmd.bytes) && cmd.bytes >= 0 ? cmd.bytes : 1024,
      label: `sink:${cmd.seed ?? cmd.id}`,
      signal
    })
    const t1 = Date.now()
    const reply = res.head
    if (res.receivedBytes !== 40) throw new Error(`bad sink reply (${res.receivedBytes} bytes)`)
    const remoteBytes = Number(reply.readBigUInt64BE(0))
    const remoteSha256 = reply.subarray(8).toString('hex')
    return {
      sentSha256: res.sentSha256,
      remoteSha256,
      sentBytes: res.sentBytes,
      remoteBytes,
      match: remoteSha256 === res.sentSha256 && remoteBytes === res.sentBytes,
      limited: conn.limits != null,
      ms: t1 - t0,
      transferMs: t1 - tOpen
    }
  },

  async ping (node, cmd) {
    const rtt = await node.services.ping.ping(peerArg(cmd), { signal: bounded(cmd, 10_000) })
    return { rtt }
  },

  async reset (node, cmd) {
    const peer = peerArg(cmd)
    const signal = bounded(cmd, 10_000)
    const bytes = Number.isInteger(cmd.bytes) && cmd.bytes > 0 ? cmd.bytes : 16
    const { stream } = await openStream(node, peer, cmd.protocol ?? ECHO_PROTOCOL, cmd, signal)
    let release
    const hold = new Promise(resolve => { release = resolve })
    const writer = stream.sink((async function * () {
      yield byteSource(`reset:${cmd.id}`, bytes).next()
      await hold
    })()).catch(() => {})
    // Give the bytes a moment to reach the remote (or come back, for echo).
    let echoed = 0
    const reader = (async () => {
      for await (const chunk of stream.source) echoed += chunk.byteLength
    })().catch(() => {})
    await new Promise(resolve => setTimeout(resolve, Number.isInteger(cmd.delayMs) ? cmd.delayMs : 100))
    stream.abort(new Error('reset requested by test'))
    release()
    await Promise.race([Promise.all([writer, reader]), new Promise(resolve => setTimeout(resolve, 1000))])
    return { wrote: bytes, echoedBeforeReset: echoed }
  },

  async peerInfo (node, cmd) {
    const id = peerArg(cmd)
    const conns = node.getConnections(id)
    let peer
    try {
      peer = await node.peerStore.get(id)
    } catch (err) {
      if (err.name !== 'NotFoundError') throw err
      return { known: false, connections: conns.length }
    }
    const meta = (k) => {
      const v = peer.metadata.get(k)
      return v == null ? null : new TextDecoder().decode(v)
    }
    return {
      known: true,
      addrs: peer.addresses.map(a => a.multiaddr.toString()),
      protocols: peer.protocols,
      publicKey: peer.id.publicKey != null,
      keyType: peer.id.type,
      agentVersion: meta('AgentVersion'),
      protocolVersion: meta('ProtocolVersion'),
      hasPeerRecord: peer.peerRecordEnvelope != null,
      connections: conns.length
    }
  },

  async hangup (node, cmd) {
    await node.hangUp(peerArg(cmd), { signal: bounded(cmd, 5_000) })
    return {}
  },

  async connections (node) {
    return {
      connections: node.getConnections().map(c => ({
        peerId: c.remotePeer.toString(),
        remoteAddr: c.remoteAddr.toString(),
        direction: c.direction,
        encryption: c.encryption,
        multiplexer: c.multiplexer,
        limited: c.limits != null,
        limits: limitsOf(c),
        streams: c.streams.map(s => s.protocol ?? null)
      }))
    }
  },

  // Makes this peer reachable as <relay>/p2p-circuit/p2p/<self>: listening on
  // <relay>/p2p-circuit dials the relay and reserves a slot there.
  async reserve (node, cmd) {
    const transport = relayTransportOf(node)
    if (transport == null) throw new Error('reserve needs --relay-client')
    if (typeof cmd.relay !== 'string') throw new Error('missing "relay"')
    const relay = multiaddr(cmd.relay)
    if (!isLoopbackAddr(relay)) throw new Error('refusing to use a non-loopback relay')
    const relayId = relay.getPeerId()
    if (relayId == null || isCircuit(relay)) throw new Error('"relay" must be a direct address ending in /p2p/<relay id>')
    const listening = node.components.transportManager.listen([relay.encapsulate('/p2p-circuit')])
    try {
      await untilAborted(listening, bounded(cmd, 20_000), 'reservation')
    } catch (err) {
      throw new Error(reserveError(err))
    }
    const reservation = transport.reservationStore.getReservation(peerIdFromString(relayId))
    return {
      addrs: node.getMultiaddrs().map(a => a.toString()).filter(a => a.includes(`/p2p/${relayId}/p2p-circuit/`)),
      expire: reservation?.expire != null ? Number(reservation.expire) : null
    }
  }
}

// ---------------------------------------------------------------- main

function parseCli (argv) {
  const { values } = parseArgs({
    args: argv,
    options: {
      seed: { type: 'string' },
      listen: { type: 'string', multiple: true, default: [] },
      timeout: { type: 'string', default: '120' },
      'no-conn-monitor': { type: 'boolean', default: false },
      'relay-server': { type: 'boolean', default: false },
      'relay-client': { type: 'boolean', default: false },
      dcutr: { type: 'boolean', default: false }
    },
    strict: true
  })
  let seed
  if (values.seed != null) {
    if (!/^[0-9a-fA-F]{64}$/.test(values.seed)) throw new Error('--seed must be 64 hex characters')
    seed = Uint8Array.from(Buffer.from(values.seed, 'hex'))
  } else {
    seed = crypto.getRandomValues(new Uint8Array(32))
  }
  for (const l of values.listen) {
    if (!isLoopbackAddr(multiaddr(l))) throw new Error(`--listen ${l}: only loopback addresses are allowed`)
  }
  const timeout = Number(values.timeout)
  if (!(timeout > 0)) throw new Error('--timeout must be a positive number of seconds')
  return {
    seed,
    listen: values.listen,
    timeout,
    connMonitor: !values['no-conn-monitor'],
    relayServer: values['relay-server'],
    relayClient: values['relay-client'],
    holePunch: values.dcutr
  }
}

async function main () {
  let opts
  try {
    opts = parseCli(process.argv.slice(2))
  } catch (err) {
    warn(err.message)
    process.exit(2)
  }

  const hardStop = setTimeout(() => {
    emit({ event: 'timeout' })
    process.exit(3)
  }, opts.timeout * 1000)

  const node = await createPeer(opts)
  let quitting = false
  const quit = async (code = 0) => {
    if (quitting) return
    quitting = true
    clearTimeout(hardStop)
    const force = setTimeout(() => process.exit(code), 5000)
    try { await node.stop() } catch (err) { warn('stop:', err.message) }
    clearTimeout(force)
    process.exit(code)
  }

  node.addEventListener('connection:open', ({ detail: conn }) => {
    emit({
      event: 'connection',
      peerId: conn.remotePeer.toString(),
      remoteAddr: conn.remoteAddr.toString(),
      direction: conn.direction,
      encryption: conn.encryption,
      multiplexer: conn.multiplexer,
      limited: conn.limits != null
    })
    node.services.identify.identify(conn, { signal: AbortSignal.timeout(10_000) }).catch(err => {
      if (conn.status !== 'open') return
      emit({ event: 'identifyError', peerId: conn.remotePeer.toString(), error: String(err?.message ?? err) })
    })
  })
  node.addEventListener('peer:identify', ({ detail: r }) => {
    emit({
      event: 'identify',
      peerId: r.peerId.toString(),
      agentVersion: r.agentVersion ?? null,
      protocolVersion: r.protocolVersion ?? null,
      protocols: r.protocols,
      listenAddrs: r.listenAddrs.map(a => a.toString()),
      observedAddr: r.observedAddr?.toString() ?? null
    })
  })
  node.addEventListener('peer:disconnect', ({ detail: peerId }) => {
    emit({ event: 'disconnect', peerId: peerId.toString() })
  })

  for (const [proto, handler] of [[ECHO_PROTOCOL, handleEcho], [SINK_PROTOCOL, handleSink]]) {
    await node.handle(proto, handler, {
      maxInboundStreams: STREAM_LIMIT,
      maxOutboundStreams: STREAM_LIMIT,
      runOnLimitedConnection: true
    })
  }
  await node.start()

  emit({
    event: 'ready',
    peerId: node.peerId.toString(),
    addrs: node.getMultiaddrs().map(a => a.toString())
  })

  const rl = createInterface({ input: process.stdin, crlfDelay: Infinity })
  rl.on('line', (line) => {
    if (line.trim() === '') return
    let cmd
    try {
      cmd = JSON.parse(line)
    } catch {
      emit({ id: null, ok: false, error: 'invalid JSON' })
      return
    }
    const id = cmd?.id ?? null
    if (cmd?.cmd === 'quit') {
      emit({ id, ok: true })
      quit(0)
      return
    }
    const fn = Object.hasOwn(commands, cmd?.cmd) ? commands[cmd.cmd] : null
    if (fn == null) {
      emit({ id, ok: false, error: `unknown command: ${cmd?.cmd}` })
      return
    }
    if (quitting) {
      emit({ id, ok: false, error: 'shutting down' })
      return
    }
    Promise.resolve()
      .then(() => fn(node, cmd))
      .then(res => emit({ id, ok: true, ...res }))
      .catch(err => emit({ id, ok: false, error: String(err?.message ?? err) }))
  })
  rl.on('close', () => quit(0))
}

process.on('unhandledRejection', (err) => warn('unhandled rejection:', err?.stack ?? err))
process.on('uncaughtException', (err) => warn('uncaught exception:', err?.stack ?? err))

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch(err => {
    warn('fatal:', err?.stack ?? err)
    process.exit(1)
  })
}
