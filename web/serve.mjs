#!/usr/bin/env node
// A tiny static server for the page: web/page/ at /, and the npm package's
// folder (the build's, by default) at /ondel/, on 127.0.0.1 only. Browsers
// load AudioWorklets and WebAssembly only over http(s), not from file:.
//   node web/serve.mjs [--port N] [--package DIR]
//   (DIR default: build/web/package of this checkout)
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.wav': 'audio/wav',
  '.png': 'image/png',
};

// The file under |root| that |path| names, or null when it leaves |root|.
function within(root, path) {
  const file = normalize(join(root, decodeURIComponent(path)));
  return file === root || file.startsWith(root + sep) ? file : null;
}

/** Starts the server; resolves to it once it listens (port 0: any free port). */
export function startServer({ port = 8080, packageDir = resolve(here, '../build/web/package') } = {}) {
  const roots = [['/ondel/', resolve(packageDir)], ['/', resolve(here, 'page')]];
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const [prefix, root] = roots.find(([p]) => path.startsWith(p));
    let file = within(root, path.slice(prefix.length));
    if (file && existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
    if (request.method !== 'GET' || !file || !existsSync(file)) {
      response.writeHead(request.method !== 'GET' ? 405 : 404, { 'Content-Type': 'text/plain' });
      response.end(request.method !== 'GET' ? 'GET only\n' : `not found: ${path}\n`);
      return;
    }
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    createReadStream(file).pipe(response);
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done(server));
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
  const packageDir = option('--package') ?? resolve(here, '../build/web/package');
  if (!existsSync(join(packageDir, 'ondel.mjs'))) {
    console.error(`serve: no package in ${packageDir}; build it (make build) or pass --package DIR`);
    process.exit(1);
  }
  const server = await startServer({ port: Number(option('--port') ?? 8080), packageDir });
  console.log(`serve: the page is at http://127.0.0.1:${server.address().port}/ (package ${packageDir}); Ctrl-C stops`);
}
