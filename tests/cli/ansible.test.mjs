// The fleet example (examples/ansible): the playbook applies its set file on this
// computer against the local maker's server; the first run changes the host, the
// second finds nothing to do.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {once} from 'node:events';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {SOURCE} from '../e2e/support.mjs';
import {CLI, MakerServer, readJson, sandbox, signIn} from './cli.mjs';

const PLAYBOOK = join(SOURCE ?? '', 'examples', 'ansible', 'plugins.yml');
const SET = join(SOURCE ?? '', 'examples', 'ansible', 'studio-set.json');
const ANSIBLE = spawnSync('ansible-playbook', ['--version']).status === 0;

let server;

before(async () => {
  if (ANSIBLE) server = await new MakerServer().start();
});

after(async () => {
  await server?.stop();
});

// One run of the playbook on localhost, Ansible's own files in the sandbox's home.
async function playbook(box) {
  // The set's copy goes into the sandbox too ("~" is the account's home, not $HOME).
  const vars = {vpm_executable: CLI, vpm_environment: box.env, vpm_set_dest: join(box.root, 'studio-set.json')};
  const child = spawn('ansible-playbook', ['-i', 'localhost,', '-c', 'local', '-e', JSON.stringify(vars), PLAYBOOK], {
    env: {...box.headless, ANSIBLE_NOCOLOR: '1', ANSIBLE_LOCAL_TEMP: join(box.root, 'ansible-local'), ANSIBLE_REMOTE_TEMP: join(box.root, 'ansible-remote'),
      ANSIBLE_PYTHON_INTERPRETER: 'auto_silent', ANSIBLE_RETRY_FILES_ENABLED: '0'},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const [code] = await once(child, 'close');
  const recap = /^localhost\s+:\s+(.*)$/m.exec(output)?.[1] ?? '';
  const counts = Object.fromEntries([...recap.matchAll(/(\w+)=(\d+)/g)].map((m) => [m[1], Number(m[2])]));
  // The status Ansible printed for the apply task: "changed", "ok" or "fatal".
  const apply = /^TASK \[Apply the set\][^\n]*\n(\w+):/m.exec(output)?.[1];
  return {code, output, counts, apply};
}

test('the playbook applies the set once, then reports no change', {skip: !ANSIBLE && 'ansible-playbook is not installed'}, async () => {
  const box = await signIn(server, sandbox(server, 'ansible'), 'fleet@example.com');
  // The example's set is for Linux studios: VST3 bundles only, in the Linux layout.
  box.env.ZQM_PLATFORM = 'linux';

  const first = await playbook(box);
  assert.equal(first.code, 0, first.output);
  assert.equal(first.apply, 'changed', first.output);
  // The set file's copy and the apply.
  assert.equal(first.counts.changed, 2, first.output);
  assert.equal(first.counts.failed, 0, first.output);
  for (const {id, version} of readJson(SET).products) {
    const info = readFileSync(join(box.env.ZQM_VST3_DIR, `${id}.vst3`, 'Contents', 'Resources', 'moduleinfo.json'), 'utf8');
    assert.equal(JSON.parse(info).Version, version, id);
    assert.ok(existsSync(join(box.env.ZQM_VST3_DIR, `${id}.vst3`, 'Contents', 'x86_64-linux', `${id}.so`)), id);
    assert.equal(existsSync(join(box.env.ZQM_AU_DIR, `${id}.component`)), false, id);
  }

  const second = await playbook(box);
  assert.equal(second.code, 0, second.output);
  assert.equal(second.apply, 'ok', second.output);
  assert.equal(second.counts.changed, 0, second.output);
});

test('a host that is not signed in fails the play', {skip: !ANSIBLE && 'ansible-playbook is not installed'}, async () => {
  const box = sandbox(server, 'ansible-out');
  box.env.ZQM_PLATFORM = 'linux';
  const run = await playbook(box);
  assert.notEqual(run.code, 0);
  assert.equal(run.apply, 'fatal', run.output);
  assert.equal(run.counts.failed, 1, run.output);
  assert.match(run.output, /sign in first/);
});
