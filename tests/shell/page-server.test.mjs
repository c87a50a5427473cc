// The page server in Debian's Chromium: the embedded pages load at "/", a command
// goes through the page's own origin and back, and pages of any other origin are
// refused. Then over plain sockets: refusals come from the head alone, before any of
// the body, and the number of connections served at once is bounded. Uses the pages' playwright-core (web/node_modules); never downloads a
// browser.
//   node --test tests/shell/page-server.test.mjs
// The page server is $VELMORA_PAGE_SERVER_BIN, else ${VELMORA_BUILD_DIR:-build}/velmora-page-server.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { connect } from 'node:net';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core');

function pageServerPath() {
  if (process.env.VELMORA_PAGE_SERVER_BIN) return process.env.VELMORA_PAGE_SERVER_BIN;
  const path = resolve(root, process.env.VELMORA_BUILD_DIR ?? 'build', 'velmora-page-server');
  if (!existsSync(path)) throw new Error(`${path} is not built`);
  return path;
}

let server, origin, dataDir, browser, foreign, foreignOrigin;

// A page server on a data folder of its own: the process and its origin.
async function startServer(folder) {
  const child = spawn(pageServerPath(), ['--data-dir', folder, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((done, failed) => {
    createInterface({ input: child.stdout }).once('line', done);
    child.once('exit', (code) => failed(new Error(`page server ended (${code})`)));
  });
  assert.match(first, /^listening on http:\/\/127\.0\.0\.1:\d+$/);
  return { child, origin: first.replace('listening on ', '').trim() };
}

async function stopServer(child) {
  if (child && child.exitCode === null) {
    child.kill('SIGTERM');
    await new Promise((done) => child.once('exit', done));
  }
}

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'velmora-page-server-'));
  ({ child: server, origin } = await startServer(dataDir));

  // A page of another origin that tries to reach the core.
  // Also a script and a picture that a page of ours must not load from there.
  const pixel = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
  foreign = createServer((incoming, response) => {
    if (incoming.url === '/pixel.png') {
      response.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
      return response.end(pixel);
    }
    if (incoming.url === '/script.js') {
      response.writeHead(200, { 'Content-Type': 'text/javascript' });
      return response.end('window.__foreign = true;');
    }
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>other</title>');
  });
  await new Promise((done) => foreign.listen(0, '127.0.0.1', done));
  foreignOrigin = `http://127.0.0.1:${foreign.address().port}`;

  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  foreign?.close();
  await stopServer(server);
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// Runs fetch inside a page: the status, the type and the body text, or the error.
async function fetchIn(page, url, init) {
  return page.evaluate(async ([url, init]) => {
    try {
      const response = await fetch(url, init);
      return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
    } catch (error) {
      return { error: String(error) };
    }
  }, [url, init]);
}

const post = (body, contentType = 'application/json') => ({ method: 'POST', headers: { 'Content-Type': contentType }, body });

test('the pages load at / and call the core on their own origin', async () => {
  const page = await browser.newPage();
  const response = await page.goto(origin + '/');
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'text/html');
  assert.equal(await page.evaluate(() => location.origin), origin);

  const named = await fetchIn(page, '/ipc/set_quorva_name', post(JSON.stringify({ name: '  دکان "آزمون"  ' })));
  assert.deepEqual(named, { status: 200, type: 'application/json', body: '"دکان \\"آزمون\\""' });
  const data = await fetchIn(page, '/ipc/get_quorva_data', post('{}'));
  assert.equal(data.status, 200);
  assert.equal(JSON.parse(data.body).quorvaName, 'دکان "آزمون"');

  const version = await fetchIn(page, '/ipc/' + encodeURIComponent('plugin:app|version'), post('{}'));
  assert.equal(version.body, '"1.0.1"');
  const unknown = await fetchIn(page, '/ipc/list_nothing', post('{}'));
  assert.deepEqual(unknown, { status: 400, type: 'text/plain; charset=utf-8', body: 'Command list_nothing not found' });
  const wrong = await fetchIn(page, '/ipc/set_quorva_name', post('{"name": 5}'));
  assert.equal(wrong.body, 'invalid args `name` for command `set_quorva_name`: invalid type: integer `5`, expected a string');
  await page.close();
});

test('the pages report app-ready through the page server', async () => {
  const page = await browser.newPage();
  const emitted = page.waitForResponse((r) => r.url().endsWith('/ipc/' + encodeURIComponent('plugin:event|emit')));
  await page.goto(origin + '/');
  const response = await emitted;
  assert.equal(response.status(), 200);
  assert.equal(JSON.parse(response.request().postData()).event, 'app-ready');
  await page.close();
});

test('the pages run under their content security policy', async () => {
  const page = await browser.newPage();
  const refused = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) refused.push(message.text());
  });
  const emitted = page.waitForResponse((r) => r.url().endsWith('/ipc/' + encodeURIComponent('plugin:event|emit')));
  const response = await page.goto(origin + '/');
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /script-src 'self' 'sha256-[^']+' 'sha256-[^']+';/);
  assert.match(policy, /object-src 'none'/);
  await emitted;  // the pages started: their inline scripts ran under the policy
  assert.deepEqual(refused, []);

  // What an injected page would try: inline script, a foreign script, image or call.
  const outcome = await page.evaluate(async (foreign) => {
    const inline = document.createElement('script');
    inline.textContent = 'window.__injected = true;';
    document.body.append(inline);
    const loads = (tag, path) =>
      new Promise((done) => {
        const element = document.createElement(tag);
        element.onload = () => done(true);
        element.onerror = () => done(false);
        element.src = foreign + path;
        document.body.append(element);
      });
    const script = await loads('script', '/script.js');
    return {
      inline: window.__injected === true,
      script: script || window.__foreign === true,
      image: await loads('img', '/pixel.png'),
      called: await fetch(foreign + '/pixel.png', { mode: 'no-cors' }).then(() => true, () => false)
    };
  }, foreignOrigin);
  assert.deepEqual(outcome, { inline: false, script: false, image: false, called: false });
  assert.ok(refused.length >= 4, refused.join('\n'));
  await page.close();
});

test('a page of another origin cannot call the core', async () => {
  const page = await browser.newPage();
  await page.goto(foreignOrigin + '/');

  // A JSON call needs a preflight, which is refused.
  const preflighted = await fetchIn(page, origin + '/ipc/set_quorva_name', post(JSON.stringify({ name: 'preflighted' })));
  assert.ok(preflighted.error, `expected a network error, got ${JSON.stringify(preflighted)}`);
  // A "simple" request goes out without one; the server refuses it by its Origin.
  const simple = await fetchIn(page, origin + '/ipc/set_quorva_name',
                               { ...post(JSON.stringify({ name: 'simple' }), 'text/plain'), mode: 'no-cors' });
  assert.ok(!simple.error);
  // Reading the pages from there is refused too.
  const read = await fetchIn(page, origin + '/', {});
  assert.ok(read.error);
  await page.close();

  const own = await browser.newPage();
  await own.goto(origin + '/');
  const data = await fetchIn(own, '/ipc/get_quorva_data', post('{}'));
  assert.notEqual(JSON.parse(data.body).quorvaName, 'simple');
  assert.notEqual(JSON.parse(data.body).quorvaName, 'preflighted');
  await own.close();
});

test('requests for another host name or origin are answered 403, calls without JSON 415', async () => {
  const { port } = new URL(origin);
  const status = (headers) =>
    new Promise((done, failed) => {
      const call = request({ host: '127.0.0.1', port, method: 'POST', path: '/ipc/get_quorva_data', headers }, (r) => {
        r.resume();
        done(r.statusCode);
      });
      call.on('error', failed);
      call.end('{}');
    });
  const json = { 'Content-Type': 'application/json' };
  assert.equal(await status(json), 200);
  assert.equal(await status({ ...json, Host: `localhost:${port}` }), 403);
  assert.equal(await status({ ...json, Host: `attacker.example:${port}` }), 403);
  assert.equal(await status({ ...json, Origin: foreignOrigin }), 403);
  assert.equal(await status({ ...json, Origin: 'null' }), 403);
  // Without an Origin a call must still be JSON, which no page sends cross-origin unasked.
  assert.equal(await status({}), 415);
  assert.equal(await status({ 'Content-Type': 'text/plain' }), 415);
});

// Sends `head` on a socket of its own and never a byte of the body it announces;
// resolves with the whole answer once the server has closed the connection.
function answerWithoutBody(head, at = origin) {
  const { port } = new URL(at);
  return new Promise((done, failed) => {
    const socket = connect(port, '127.0.0.1', () => socket.write(head));
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => {
      done(Buffer.concat(chunks).toString('utf8'));
      socket.destroy();
    });
    socket.on('error', failed);
  });
}

test('a refused request is answered from its head, without its body being read', { timeout: 20000 }, async () => {
  const { host } = new URL(origin);
  const huge = (headers) => `POST /ipc/set_quorva_name HTTP/1.1\r\nHost: ${host}\r\n${headers}` +
    'Content-Type: application/json\r\nContent-Length: 500000000\r\n\r\n';
  // Were the server to wait for the 500 MB announced, none of these would end.
  const foreign = await answerWithoutBody(huge(`Origin: ${foreignOrigin}\r\n`));
  assert.match(foreign, /^HTTP\/1\.1 403 /);
  assert.match(foreign, /\r\nConnection: close\r\n/);
  assert.match(foreign, /forbidden origin$/);
  const rebinding = await answerWithoutBody(huge('').replace(`Host: ${host}`, 'Host: attacker.example'));
  assert.match(rebinding, /^HTTP\/1\.1 403 /);
  // Our own origin, but more than any call's arguments.
  const own = await answerWithoutBody(huge(`Origin: ${origin}\r\n`));
  assert.match(own, /^HTTP\/1\.1 413 /);
  assert.match(own, /a call's arguments are limited to 4194304 bytes$/);
  const part = await answerWithoutBody(
    `POST /ipc/save_export_file HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/octet-stream\r\n` +
      'Velmora-Bytes: key=data; upload=u; offset=0; total=3000000\r\nContent-Length: 1048577\r\n\r\n');
  assert.match(part, /^HTTP\/1\.1 413 /);
  assert.match(part, /a part carries at most 1048576 bytes$/);
});

test('at most 32 connections are served at once: a further one takes an idle one\'s place, else is answered 503', async (t) => {
  // A server of its own, which no browser holds connections to.
  const folder = mkdtempSync(join(tmpdir(), 'velmora-page-server-'));
  const own = await startServer(folder);
  t.after(async () => {
    await stopServer(own.child);
    rmSync(folder, { recursive: true, force: true });
  });
  const { port } = new URL(own.origin);
  const head = `GET /_app/version.json HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
  const open = () => new Promise((done, failed) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => done(socket)).once('error', failed);
    socket.ended = new Promise((ended) => socket.once('close', ended));
  });
  const served = async () => {
    for (let tries = 0; tries < 100; tries++) {
      const status = await new Promise((done) => {
        const call = request({ host: '127.0.0.1', port, path: '/_app/version.json', agent: false }, (r) => {
          r.resume();
          done(r.statusCode);
        });
        call.on('error', () => done(0));
        call.end();
      });
      if (status === 200) return status;
      await new Promise((done) => setTimeout(done, 50));
    }
    return 0;
  };

  // 32 connections each in the middle of a request (half a head sent): the next
  // is answered 503 at once.
  const held = [];
  for (let i = 0; i < 32; i++) {
    const socket = await open();
    socket.write(head.slice(0, 20));
    held.push(socket);
  }
  await new Promise((done) => setTimeout(done, 300)); // the server has read the halves
  const refused = await answerWithoutBody('', own.origin);
  assert.match(refused, /^HTTP\/1\.1 503 /);
  assert.match(refused, /too many connections$/);
  // Every request in hand is answered, and the connections are kept open.
  const answers = await Promise.all(held.map((socket) => new Promise((done) => {
    socket.once('data', (chunk) => done(chunk.toString('utf8').split('\r\n')[0]));
    socket.write(head.slice(20));
  })));
  assert.deepEqual(new Set(answers), new Set(['HTTP/1.1 200 OK']));

  // Now all 32 wait idle, as a browser keeps them: a 33rd is served, and one of
  // the idle ones is closed for it.
  assert.equal(await served(), 200);
  const closed = await Promise.race([
    Promise.any(held.map((socket) => socket.ended.then(() => true))),
    new Promise((done) => setTimeout(() => done(false), 5000))
  ]);
  assert.equal(closed, true, 'an idle connection gave up its place');
  for (const socket of held) socket.destroy();
});
