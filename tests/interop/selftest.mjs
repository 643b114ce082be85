#!/usr/bin/env node
// peer.mjs processes on loopback exercising every command the C++ tests rely
// on: two peers directly, then three through a circuit relay. Exits 0 when all
// checks pass, 1 otherwise, within 60 s.

import { ECHO_PROTOCOL, SINK_PROTOCOL } from './peer.mjs'
import { spawnPeer, seedHex } from './driver.mjs'

const DEADLINE_MS = 60_000
let passed = 0
let failed = 0

function check (name, cond, detail) {
  if (cond) {
    passed++
    console.log(`ok   ${name}`)
  } else {
    failed++
    console.log(`FAIL ${name}${detail !== undefined ? ': ' + JSON.stringify(detail) : ''}`)
  }
}

function base58 (bytes) {
  const alphabet = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
  let n = BigInt('0x' + Buffer.from(bytes).toString('hex'))
  let out = ''
  while (n > 0n) { out = alphabet[Number(n % 58n)] + out; n /= 58n }
  for (const b of bytes) { if (b !== 0) break; out = '1' + out }
  return out
}

// Key pair from RFC 8032 section 7.1, test 1: the seed must map to this public
// key, and the peer id is the identity multihash of its protobuf encoding.
const RFC8032_SEED = '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60'
const RFC8032_PUB = 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a'
const EXPECTED_ID = base58(Buffer.from('002408011220' + RFC8032_PUB, 'hex'))

async function run () {
  const a = await spawnPeer({ name: 'A', seed: RFC8032_SEED })
  const b = await spawnPeer({ name: 'B', seed: seedHex(0x22) })
  try {
    check('seed gives the RFC 8032 key and its peer id', a.ready.peerId === EXPECTED_ID, a.ready.peerId)
    check('ready lists a loopback address with /p2p/',
      a.ready.addrs.some(x => x.startsWith('/ip4/127.0.0.1/tcp/') && x.endsWith(`/p2p/${a.ready.peerId}`)), a.ready.addrs)

    const dial = await b.must({ cmd: 'dial', addr: a.ready.addrs[0] })
    check('dial reaches the right peer over noise + yamux',
      dial.peerId === a.ready.peerId && dial.encryption === '/noise' && dial.multiplexer === '/yamux/1.0.0', dial)

    const [inbound, outbound] = await Promise.all([
      a.waitEvent(e => e.event === 'connection' && e.peerId === b.ready.peerId),
      b.waitEvent(e => e.event === 'connection' && e.peerId === a.ready.peerId)
    ])
    check('connection events carry direction', inbound.direction === 'inbound' && outbound.direction === 'outbound',
      [inbound, outbound])

    const id = await b.waitEvent(e => e.event === 'identify' && e.peerId === a.ready.peerId)
    check('identify reports agent, protocols and addresses',
      /^js-libp2p\//.test(id.agentVersion) && id.protocolVersion != null &&
      [ECHO_PROTOCOL, SINK_PROTOCOL, '/ipfs/ping/1.0.0', '/ipfs/id/1.0.0'].every(p => id.protocols.includes(p)) &&
      id.listenAddrs.length > 0 && id.observedAddr?.startsWith('/ip4/127.0.0.1/tcp/'), id)

    const echo = await b.must({ cmd: 'echo', peer: a.ready.peerId, bytes: 8 << 20 })
    check('echo 8 MiB round-trips intact',
      echo.receivedBytes === 8 << 20 && echo.receivedSha256 === echo.sentSha256 && echo.match, echo)

    const many = await b.must({ cmd: 'echoMany', peer: a.ready.peerId, streams: 100, bytes: 64 << 10 })
    check('echoMany: 100 concurrent streams all match', many.matched === 100, many)

    const sink = await a.must({ cmd: 'sink', peer: b.ready.peerId, bytes: 8 << 20 })
    check('sink 8 MiB one way (reverse direction) acknowledged with the right digest', sink.match, sink)

    const ping = await b.must({ cmd: 'ping', peer: a.ready.peerId })
    check('ping gives an rtt', typeof ping.rtt === 'number' && ping.rtt >= 0, ping)

    await b.must({ cmd: 'reset', peer: a.ready.peerId, protocol: ECHO_PROTOCOL })
    const after = await b.must({ cmd: 'echo', peer: a.ready.peerId, bytes: 1000 })
    check('a stream reset leaves the connection usable', after.match, after)

    const info = await b.must({ cmd: 'peerInfo', peer: a.ready.peerId })
    check('peer store knows key, protocols and addrs',
      info.publicKey === true && info.protocols.includes(ECHO_PROTOCOL) && info.addrs.length > 0, info)

    const bad = await Promise.all([
      b.cmd({ cmd: 'frobnicate' }),
      b.cmd({ cmd: 'echo', peer: 'not-a-peer-id', bytes: 10 }),
      b.cmd({ cmd: 'dial', addr: '/ip4/192.0.2.1/tcp/1/p2p/' + a.ready.peerId })
    ])
    check('bad commands answer ok:false without killing the peer', bad.every(r => r.ok === false) &&
      (await b.cmd({ cmd: 'connections' })).ok === true, bad)

    await b.must({ cmd: 'hangup', peer: a.ready.peerId })
    await Promise.all([
      a.waitEvent(e => e.event === 'disconnect' && e.peerId === b.ready.peerId),
      b.waitEvent(e => e.event === 'disconnect' && e.peerId === a.ready.peerId)
    ])
    check('hangup produces disconnect events on both sides', true)

    await a.must({ cmd: 'quit' })
    const [ea, eb] = await Promise.all([a.exit, b.close()])
    check('quit and stdin EOF both exit 0', ea.code === 0 && eb.code === 0, [ea, eb])
  } finally {
    await Promise.all([a.close(), b.close()])
  }
}

const sleep = (ms) => new Promise(resolve => setTimeout(resolve, ms))

// R relays, B reserves a slot on R, A reaches B through R. The relayed
// connection is limited, so streams need "limited": true. What js-libp2p's
// relay and DCUtR do on loopback is pinned here because the C++ tests rely
// on it.
async function runRelay () {
  const r = await spawnPeer({ name: 'R', seed: seedHex(0x31), extra: ['--relay-server'] })
  const b = await spawnPeer({ name: 'B', seed: seedHex(0x32), extra: ['--relay-client', '--dcutr'] })
  const a = await spawnPeer({ name: 'A', seed: seedHex(0x33), extra: ['--relay-client', '--dcutr'] })
  const A = a.ready.peerId
  const B = b.ready.peerId
  try {
    const circuit = `${r.ready.addrs[0]}/p2p-circuit/p2p/${B}`
    const res = await b.must({ cmd: 'reserve', relay: r.ready.addrs[0] })
    const ttl = res.expire - Date.now() / 1000
    check('reserve on the relay gives our circuit address and a 2 h expiry',
      res.addrs.length === 1 && res.addrs[0] === circuit && ttl > 7000 && ttl < 7201, res)

    const dial = await a.must({ cmd: 'dial', addr: circuit })
    check('dial through the relay gives a limited connection to B',
      dial.peerId === B && dial.remoteAddr === circuit && dial.limited === true, dial)
    const [inbound, outbound] = await Promise.all([
      b.waitEvent(e => e.event === 'connection' && e.peerId === A),
      a.waitEvent(e => e.event === 'connection' && e.peerId === B)
    ])
    check('connection events mark the relayed connection limited',
      inbound.limited === true && inbound.direction === 'inbound' && outbound.limited === true, [inbound, outbound])

    const plain = await a.cmd({ cmd: 'echo', peer: B, bytes: 10 })
    check('streams without "limited" are refused on a limited connection',
      plain.ok === false && /limited connection/.test(plain.error), plain)
    const echo = await a.must({ cmd: 'echo', peer: B, bytes: 32 << 10, limited: true })
    check('echo 32 KiB over the relayed connection matches', echo.match && echo.limited === true, echo)

    // B starts DCUtR once identify shows A speaks it; js only dials public
    // addresses, so on loopback it gives up and the relayed connection stays.
    const idA = await b.waitEvent(e => e.event === 'identify' && e.peerId === A)
    await sleep(2000)
    const conns = (await b.must({ cmd: 'connections' })).connections.filter(c => c.peerId === A)
    check('js DCUtR does not upgrade on loopback (relayed connection only)',
      idA.protocols.includes('/libp2p/dcutr') && conns.length === 1 && conns[0].limited === true, conns)

    // js-libp2p's relay enforces its default 2 min as AbortSignal.timeout(120000)
    // but puts that same 120000 in the Limit's duration, which js clients read
    // as seconds; its 128 KiB data limit counts both directions together.
    const limits = conns[0]?.limits
    console.log(`note js relay Limit as B sees it after the echo: ${JSON.stringify(limits)}`)
    check('js relay sends its duration limit in milliseconds (120000 read as seconds)',
      limits?.seconds > 119_000 && limits?.seconds <= 120_000, limits)
    // 32 + 48 KiB each way stays under 128 KiB per direction, not in total.
    const over = await a.cmd({ cmd: 'echo', peer: B, bytes: 48 << 10, limited: true })
    check('the relay resets the circuit once both directions together pass 128 KiB', over.ok === false, over)
    await a.waitEvent(e => e.event === 'disconnect' && e.peerId === B)

    const refused = await a.cmd({ cmd: 'reserve', relay: b.ready.addrs[0] })
    check('reserve on a peer that is no relay answers ok:false', refused.ok === false && refused.error.length > 0, refused)
  } finally {
    await Promise.all([a.close(), b.close(), r.close()])
  }
}

const deadline = setTimeout(() => {
  console.log('FAIL selftest did not finish within 60 s')
  process.exit(1)
}, DEADLINE_MS)

run().then(runRelay).catch(err => {
  failed++
  console.log(`FAIL ${err?.stack ?? err}`)
}).finally(() => {
  clearTimeout(deadline)
  console.log(`selftest: ${passed} passed, ${failed} failed`)
  process.exit(failed === 0 && passed > 0 ? 0 : 1)
})
