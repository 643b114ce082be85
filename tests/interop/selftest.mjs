#!/usr/bin/env node
// Two peer.mjs processes on loopback exercising every command the C++ tests
// rely on. Exits 0 when all checks pass, 1 otherwise, within 60 s.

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

const deadline = setTimeout(() => {
  console.log('FAIL selftest did not finish within 60 s')
  process.exit(1)
}, DEADLINE_MS)

run().catch(err => {
  failed++
  console.log(`FAIL ${err?.stack ?? err}`)
}).finally(() => {
  clearTimeout(deadline)
  console.log(`selftest: ${passed} passed, ${failed} failed`)
  process.exit(failed === 0 && passed > 0 ? 0 : 1)
})
