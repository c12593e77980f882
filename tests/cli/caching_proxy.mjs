// A caching proxy (nginx with proxy_cache and slice) in front of a server, started by a
// test as a room's mirror would be: every file goes to the server once, in slices of
// 1 MiB, and the proxy answers every other request from its cache.

import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {mkdirSync, writeFileSync} from 'node:fs';
import {connect} from 'node:net';
import {join} from 'node:path';
import {freePort} from '../window/harness.mjs';
import {tempDir} from './cli.mjs';

const NGINX = '/usr/sbin/nginx';

async function accepting(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export class CachingProxy {
  constructor(upstream) {
    this.upstream = new URL(upstream);
  }

  async start() {
    const root = tempDir('mirror');
    for (const folder of ['cache', 'temp']) mkdirSync(join(root, folder), {recursive: true});
    this.port = await freePort();
    const conf = join(root, 'nginx.conf');
    writeFileSync(conf, `
${process.getuid?.() === 0 ? 'user root;' : ''}
worker_processes 1;
daemon off;
error_log ${root}/error.log warn;
pid ${root}/nginx.pid;
events { worker_connections 256; }
http {
  access_log ${root}/access.log;
  client_body_temp_path ${root}/temp/body;
  proxy_temp_path ${root}/temp/proxy;
  fastcgi_temp_path ${root}/temp/fastcgi;
  uwsgi_temp_path ${root}/temp/uwsgi;
  scgi_temp_path ${root}/temp/scgi;
  proxy_cache_path ${root}/cache levels=1:2 keys_zone=files:1m max_size=1g inactive=1h use_temp_path=off;
  server {
    listen 127.0.0.1:${this.port};
    location / {
      slice 1m;
      proxy_cache files;
      proxy_cache_key $uri$is_args$args$slice_range;
      proxy_set_header Range $slice_range;
      proxy_http_version 1.1;
      proxy_cache_valid 200 206 1h;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 30s;
      proxy_pass http://127.0.0.1:${this.upstream.port};
    }
  }
}
`);
    this.child = spawn(NGINX, ['-p', root, '-c', conf], {stdio: ['ignore', 'ignore', 'pipe']});
    let err = '';
    this.child.stderr.on('data', (chunk) => { err += chunk; });
    for (let i = 0; i < 200; i++) {
      if (await accepting(this.port)) {
        this.url = `http://127.0.0.1:${this.port}`;
        return this;
      }
      if (this.child.exitCode !== null) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`nginx did not start: ${err}`);
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await once(this.child, 'exit');
  }
}
