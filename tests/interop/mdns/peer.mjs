// An independent mDNS peer for torv's interop tests, built on multicast-dns.
//
//   node peer.mjs browse <service> <instance> <seconds> v4 <address> | v6 <ifname>
//     asks for <service>.local every second and prints one JSON line for the
//     named instance once its SRV, TXT and address records have arrived;
//     exits 0 then, 1 when the time is up.
//   node peer.mjs announce <service> <instance> <ipv4> <seconds> <txt>...
//     (on the interface that holds <ipv4>)
//     announces the instance at once and answers queries for the service
//     until the time is up.
//
// Prints "ready" once its socket is bound. Binds 0.0.0.0 (or :: for v6):
// bound to an interface address it would never see multicast.
import makeMdns from 'multicast-dns';

const [mode, service, instance, ...rest] = process.argv.slice(2);
const domain = `${service}.local`;
const fqdn = `${instance}.${domain}`;

function open(family, where) {
  if (family === 'v6') return makeMdns({ type: 'udp6', ip: 'ff02::fb', interface: `::%${where}`, bind: '::' });
  return makeMdns({ interface: where, bind: '0.0.0.0' });
}

function stopAfter(seconds, code) {
  setTimeout(() => process.exit(code), Number(seconds) * 1000).unref();
}

if (mode === 'browse') {
  const [seconds, family, where] = rest;
  const mdns = open(family, where);
  const seen = { srv: null, txt: null, addrs: [] };
  stopAfter(seconds, 1);
  mdns.on('ready', () => {
    console.log('ready');
    const ask = () => mdns.query({ questions: [{ name: domain, type: 'PTR' }] });
    ask();
    setInterval(ask, 1000);
  });
  mdns.on('response', (res) => {
    for (const r of [...res.answers, ...res.additionals]) {
      const name = r.name.toLowerCase();
      if (r.type === 'SRV' && name === fqdn.toLowerCase()) seen.srv = r.data;
      if (r.type === 'TXT' && name === fqdn.toLowerCase()) seen.txt = r.data.map((b) => b.toString());
      if ((r.type === 'A' || r.type === 'AAAA') && seen.srv && name === seen.srv.target.toLowerCase()) {
        if (!seen.addrs.includes(r.data)) seen.addrs.push(r.data);
      }
      if (r.type === 'PTR' && name === domain.toLowerCase() && r.data.toLowerCase() === fqdn.toLowerCase()) {
        seen.ttl = r.ttl;
      }
    }
    if (seen.srv && seen.txt && seen.addrs.length > 0 && seen.ttl !== undefined) {
      console.log(JSON.stringify({ port: seen.srv.port, target: seen.srv.target, txt: seen.txt, addrs: seen.addrs, ttl: seen.ttl }));
      process.exit(0);
    }
  });
} else if (mode === 'announce') {
  const [ip, seconds, ...txt] = rest;
  const mdns = open('v4', ip);
  const host = `${instance}.local`;
  const records = () => ({
    answers: [{ name: domain, type: 'PTR', ttl: 120, data: fqdn }],
    additionals: [
      { name: fqdn, type: 'SRV', ttl: 120, flush: true, data: { port: 4001, target: host } },
      { name: fqdn, type: 'TXT', ttl: 120, flush: true, data: txt },
      { name: host, type: 'A', ttl: 120, flush: true, data: ip },
    ],
  });
  stopAfter(seconds, 0);
  mdns.on('ready', () => {
    console.log('ready');
    mdns.respond(records());
  });
  mdns.on('query', (q) => {
    if (q.questions.some((x) => x.name.toLowerCase() === domain.toLowerCase() && (x.type === 'PTR' || x.type === 'ANY'))) {
      mdns.respond(records());
    }
  });
} else {
  console.error('usage: node peer.mjs browse|announce ...');
  process.exit(2);
}
