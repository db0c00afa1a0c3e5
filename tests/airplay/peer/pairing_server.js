'use strict';
// Independent pairing server for the pairing acceptance test: hap-nodejs's HAPServer alone, listening on
// 127.0.0.1 with its state in memory. Nothing is published or advertised: only the HAPServer module is
// loaded, never the accessory or advertiser code of the package.
// Prints one JSON line {port, pin, identifier} once it listens; runs until its standard input closes.

const crypto = require('crypto');
const http = require('http');

// Harness adaptations, applied before the package is loaded:
// 1. Node 20 refuses requests without Host; the client under test sends none.
// 2. Every reply carries Content-Length (the client reads no chunked bodies): the body is buffered and
//    the header set when the reply ends.
const createServer = http.createServer;
http.createServer = function (options, listener) {
  if (typeof options === 'function' || options === undefined) {
    listener = options;
    options = {};
  }
  const server = createServer.call(http, { ...options, requireHostHeader: false }, listener);
  server.prependListener('request', (request, response) => giveContentLength(response));
  return server;
};

function giveContentLength(response) {
  const writeHead = response.writeHead.bind(response);
  const end = response.end.bind(response);
  const chunks = [];
  let head = null;
  response.writeHead = (status, headers) => {
    head = [status, headers || {}];
    return response;
  };
  response.write = (chunk) => {
    chunks.push(Buffer.from(chunk));
    return true;
  };
  response.end = (chunk) => {
    if (chunk) chunks.push(Buffer.from(chunk));
    const body = Buffer.concat(chunks);
    const [status, headers] = head || [response.statusCode, {}];
    writeHead(status, { ...headers, 'Content-Length': body.length });
    return end(body);
  };
}

const { HAPServer } = require('hap-nodejs/dist/lib/HAPServer');

function digits(count) {
  let text = '';
  for (let i = 0; i < count; ++i) text += crypto.randomInt(10);
  return text;
}

// 3. The setup code in "XXX-XX-XXX" form, used unchanged as the PIN by the client.
const pin = `${digits(3)}-${digits(2)}-${digits(3)}`;
const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
const signPk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
const seed = Buffer.from(privateKey.export({ format: 'jwk' }).d, 'base64url');
const identifier = crypto.randomBytes(6).toString('hex').toUpperCase().match(/../g).join(':');
const controllers = new Map();

const accessoryInfo = {
  username: identifier,
  pincode: pin,
  signPk,
  signSk: Buffer.concat([seed, signPk]),
  paired: () => controllers.size > 0,
  getClientPublicKey: (username) => controllers.get(username),
};

const server = new HAPServer(accessoryInfo);
server.on('pair', (username, clientPublicKey, callback) => {
  controllers.set(username, clientPublicKey);
  callback();
});
server.on('accessories', (connection, callback) => {
  callback(undefined, { accessories: [{ aid: 1, services: [{ iid: 1, type: '3E', characteristics: [] }] }] });
});
server.on('listening', (port) => {
  process.stdout.write(JSON.stringify({ port, pin, identifier }) + '\n');
});
server.listen(0, '127.0.0.1');

process.stdin.on('end', () => {
  server.destroy();
  process.exit(0);
});
process.stdin.resume();
