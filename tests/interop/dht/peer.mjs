// A bittorrent-dht node scripted over stdin/stdout, one JSON object per line.
//
//   node peer.mjs --bootstrap 127.0.0.1:PORT [--bootstrap ...] [--timeout S]
//
// It listens on 127.0.0.1 only and never uses the library's public routers.
// Events: {"event":"ready","port":N} once bootstrapped, {"event":"timeout"}.
// Commands (each answered with {"id":…,"ok":true,…} or {"id":…,"ok":false,"error":…}):
//   put   seed (64 hex), salt (hex), value (hex), seq      -> target, stored (replies), ms
//   get   target (40 hex), salt (hex)                     -> found, k, salt, seq, v, sig (hex),
//                                                            verified (signature checked here again), ms
//   nodes                                                 -> nodes (routing table size)
//   quit
import DHT from 'bittorrent-dht';
import ed from 'ed25519-supercop';
import { createInterface } from 'node:readline';
import { createHash } from 'node:crypto';

const args = process.argv.slice(2);
const bootstrap = [];
let timeout = 120;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--bootstrap') bootstrap.push(args[++i]);
  else if (args[i] === '--timeout') timeout = Number(args[++i]);
  else { console.error(`unknown argument ${args[i]}`); process.exit(2); }
}
if (bootstrap.length === 0) { console.error('--bootstrap is required'); process.exit(2); }
for (const b of bootstrap) {
  if (!b.startsWith('127.')) { console.error(`bootstrap ${b} is not on loopback`); process.exit(2); }
}

const send = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
const verify = (sig, msg, pub) => ed.verify(Buffer.from(sig), Buffer.from(msg), Buffer.from(pub));
const dht = new DHT({ bootstrap, verify, host: '127.0.0.1' });
dht.on('error', (err) => console.error(`dht error: ${err.message}`));
dht.on('warning', (err) => console.error(`dht warning: ${err.message}`));

const timer = setTimeout(() => { send({ event: 'timeout' }); process.exit(3); }, timeout * 1000);
timer.unref();

// The BEP 44 signed message: salt (if any), seq, v, as bencoded dictionary entries.
function sigData(salt, seq, v) {
  const parts = [];
  if (salt.length > 0) parts.push(Buffer.from(`4:salt${salt.length}:`), salt);
  parts.push(Buffer.from(`3:seqi${seq}e1:v${v.length}:`), v);
  return Buffer.concat(parts);
}

async function handle(cmd) {
  const started = Date.now();
  switch (cmd.cmd) {
    case 'put': {
      const keys = ed.createKeyPair(Buffer.from(cmd.seed, 'hex'));
      const salt = Buffer.from(cmd.salt || '', 'hex');
      const v = Buffer.from(cmd.value || '', 'hex');
      const opts = {
        k: keys.publicKey,
        seq: cmd.seq,
        v,
        sign: (buf) => ed.sign(Buffer.from(buf), keys.publicKey, keys.secretKey),
      };
      if (salt.length > 0) opts.salt = salt;
      const [target, stored] = await new Promise((resolve, reject) =>
        dht.put(opts, (err, hash, n) => (err ? reject(err) : resolve([hash, n]))));
      return { target: Buffer.from(target).toString('hex'), stored, ms: Date.now() - started };
    }
    case 'get': {
      const salt = Buffer.from(cmd.salt || '', 'hex');
      const opts = { cache: false };
      if (salt.length > 0) opts.salt = salt;
      const res = await new Promise((resolve, reject) =>
        dht.get(Buffer.from(cmd.target, 'hex'), opts, (err, r) => (err ? reject(err) : resolve(r))));
      if (!res || !res.k) return { found: false, ms: Date.now() - started };
      const v = Buffer.from(res.v);
      const target = createHash('sha1').update(Buffer.concat([Buffer.from(res.k), salt])).digest('hex');
      const verified = target === cmd.target && verify(res.sig, sigData(salt, res.seq, v), res.k);
      return {
        found: true,
        k: Buffer.from(res.k).toString('hex'),
        salt: salt.toString('hex'),
        seq: res.seq,
        v: v.toString('hex'),
        sig: Buffer.from(res.sig).toString('hex'),
        verified,
        ms: Date.now() - started,
      };
    }
    case 'nodes':
      return { nodes: dht.toJSON().nodes.length };
    case 'quit':
      setImmediate(() => dht.destroy(() => process.exit(0)));
      return {};
    default:
      throw new Error(`unknown command ${cmd.cmd}`);
  }
}

dht.listen(0, '127.0.0.1', () => {
  const ready = () => send({ event: 'ready', port: dht.address().port });
  if (dht.ready) ready(); else dht.once('ready', ready);
});

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let cmd;
  try { cmd = JSON.parse(line); } catch { return send({ ok: false, error: 'bad json' }); }
  handle(cmd).then(
    (r) => send({ id: cmd.id, ok: true, ...r }),
    (err) => send({ id: cmd.id, ok: false, error: err.message }));
});
lines.on('close', () => dht.destroy(() => process.exit(0)));
