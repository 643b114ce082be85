// Spawns peer.mjs and talks to it over stdin/stdout the same way the C++
// tests do. Used by selftest.mjs and bench.mjs.

import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const PEER = fileURLToPath(new URL('./peer.mjs', import.meta.url))

export function seedHex (n) {
  return n.toString(16).padStart(2, '0').repeat(32)
}

export async function spawnPeer ({ name, seed, listen = ['/ip4/127.0.0.1/tcp/0'], timeout = 60, extra = [] }) {
  const args = [PEER, '--timeout', String(timeout), ...extra]
  if (seed != null) args.push('--seed', seed)
  for (const l of listen) args.push('--listen', l)
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] })

  const events = []
  const waiters = []
  const pending = new Map()
  let nextId = 1
  let exited = null
  const exitP = new Promise(resolve => child.on('exit', (code, signal) => {
    exited = { code, signal }
    for (const [, p] of pending) p.reject(new Error(`${name} exited (${code ?? signal})`))
    pending.clear()
    resolve(exited)
  }))

  createInterface({ input: child.stdout }).on('line', line => {
    let msg
    try { msg = JSON.parse(line) } catch { return }
    if (msg.event != null) {
      events.push(msg)
      for (const w of [...waiters]) {
        if (w.pred(msg)) {
          waiters.splice(waiters.indexOf(w), 1)
          clearTimeout(w.timer)
          w.resolve(msg)
        }
      }
    } else if (pending.has(msg.id)) {
      pending.get(msg.id).resolve(msg)
      pending.delete(msg.id)
    }
  })

  const peer = {
    name,
    events,
    exit: exitP,
    // Resolves with the first event (past or future) matching pred.
    waitEvent (pred, ms = 10_000) {
      const seen = events.find(pred)
      if (seen != null) return Promise.resolve(seen)
      return new Promise((resolve, reject) => {
        const w = { pred, resolve }
        w.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1)
          reject(new Error(`${name}: timed out waiting for event`))
        }, ms)
        waiters.push(w)
      })
    },
    // Sends a command and resolves with its answer (ok or not).
    cmd (obj, ms = 60_000) {
      if (exited != null) return Promise.reject(new Error(`${name} already exited`))
      const id = nextId++
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          pending.delete(id)
          reject(new Error(`${name}: no answer to ${obj.cmd} within ${ms} ms`))
        }, ms)
        pending.set(id, {
          resolve: v => { clearTimeout(timer); resolve(v) },
          reject: e => { clearTimeout(timer); reject(e) }
        })
        child.stdin.write(JSON.stringify({ ...obj, id }) + '\n')
      })
    },
    // Like cmd, but throws unless the answer is ok.
    async must (obj, ms) {
      const res = await peer.cmd(obj, ms)
      if (!res.ok) throw new Error(`${name}: ${obj.cmd} failed: ${res.error}`)
      return res
    },
    async close () {
      if (exited == null) {
        child.stdin.end()
        const t = setTimeout(() => child.kill('SIGKILL'), 8000)
        await exitP
        clearTimeout(t)
      }
      return exited
    }
  }

  peer.ready = await peer.waitEvent(e => e.event === 'ready', 15_000)
  return peer
}
