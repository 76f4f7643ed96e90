// talvane-server through the official "openai" package: transcriptions in each answer format,
// the model list, and the errors the package raises for the server's refusals.
// Usage: node client.mjs BASE_URL TOKEN WORK (WORK holds node_modules, speech.wav, not-audio.wav)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [baseUrl, token, work] = process.argv.slice(2);
const require = createRequire(path.join(work, 'node_modules', 'index.js'));
const OpenAI = require('openai');

const client = new OpenAI({ apiKey: token, baseURL: `${baseUrl}/v1`, maxRetries: 0 });
const speech = () => fs.createReadStream(path.join(work, 'speech.wav'));

const plain = await client.audio.transcriptions.create({ file: speech(), model: 'whisper-1' });
console.log('json:', plain);
assert.match(plain.text, /report/);

// An unknown model is accepted (and only logged); the optional fields are taken.
const text = await client.audio.transcriptions.create({
  file: speech(),
  model: 'my-whisper',
  language: 'en',
  prompt: 'A note about the office. '.repeat(20),
  temperature: 0,
  response_format: 'text',
});
console.log('text:', JSON.stringify(text));
assert.equal(typeof text, 'string');
assert.equal(text.trim(), plain.text);

const verbose = await client.audio.transcriptions.create({
  file: speech(),
  model: 'whisper-1',
  response_format: 'verbose_json',
});
assert.equal(verbose.text, plain.text);
assert.ok(verbose.duration > 1 && verbose.duration < 10, `duration ${verbose.duration}`);
assert.equal(verbose.segments.length, 1);
assert.equal(verbose.segments[0].end, verbose.duration);

const srt = await client.audio.transcriptions.create({
  file: speech(),
  model: 'whisper-1',
  response_format: 'srt',
});
assert.match(srt, /^1\n00:00:00,000 --> 00:00:0\d,\d{3}\n.*report/);

const models = await client.models.list();
assert.deepEqual(
  models.data.map((m) => m.id),
  ['talvane-pocketsphinx-en-us'],
);

async function refusal(request) {
  try {
    await request();
  } catch (error) {
    return error;
  }
  assert.fail('the request was not refused');
}

const wrongToken = new OpenAI({ apiKey: 'wrong', baseURL: `${baseUrl}/v1`, maxRetries: 0 });
const unauthorised = await refusal(() =>
  wrongToken.audio.transcriptions.create({ file: speech(), model: 'whisper-1' }),
);
assert.ok(unauthorised instanceof OpenAI.AuthenticationError, String(unauthorised));
assert.equal(unauthorised.status, 401);
assert.match(unauthorised.message, /wrong access token/);
assert.equal((await refusal(() => wrongToken.models.list())).status, 401);

const badAudio = await refusal(() =>
  client.audio.transcriptions.create({
    file: fs.createReadStream(path.join(work, 'not-audio.wav')),
    model: 'whisper-1',
  }),
);
assert.ok(badAudio instanceof OpenAI.BadRequestError, String(badAudio));
assert.match(badAudio.message, /could not decode audio/);

const badFormat = await refusal(() =>
  client.audio.transcriptions.create({ file: speech(), model: 'whisper-1', response_format: 'xml' }),
);
assert.equal(badFormat.status, 400);
assert.match(badFormat.message, /response_format/);

console.log('all requests answered as expected');
