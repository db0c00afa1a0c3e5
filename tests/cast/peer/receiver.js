'use strict';
// An independent cast receiver for the acceptance test: framing and protobuf encoding come from the castv2
// package's Server; the JSON conversations are scripted here. Usage: node receiver.js KEY.pem CERT.pem
// Prints "LISTENING <port>" once it can answer, then "RECV <namespace> <source> <destination> <payload>" for
// every message. Reads JSON lines on stdin: {"event":"CLOSE"}, {"event":"LOAD_FAILED"}.
const fs = require('fs');
const readline = require('readline');
const Server = require('castv2').Server;
const protocol = require('castv2/lib/proto');

const NS = {
  connection: 'urn:x-cast:com.google.cast.tp.connection',
  heartbeat: 'urn:x-cast:com.google.cast.tp.heartbeat',
  receiver: 'urn:x-cast:com.google.cast.receiver',
  media: 'urn:x-cast:com.google.cast.media',
};

const server = new Server({ key: fs.readFileSync(process.argv[2]), cert: fs.readFileSync(process.argv[3]) });
const links = new Set(); // "client|source|destination" of open virtual connections
let applications = [];
let lastClient = null;
let appSender = null;
let failNextLoad = false;
const media = { sessionId: null, state: 'IDLE', currentTime: 0, idleReason: null };

function send(client, source, destination, namespace, json) {
  server.send(client, source, destination, namespace, JSON.stringify(json));
}

function receiverStatus(requestId) {
  return { type: 'RECEIVER_STATUS', requestId, status: { applications, volume: { level: 0.5, muted: false } } };
}

function mediaStatus(requestId) {
  const status = { mediaSessionId: media.sessionId, playerState: media.state, currentTime: media.currentTime,
                   playbackRate: 1, volume: { level: 1, muted: false }, media: { duration: 5400 } };
  if (media.idleReason) status.idleReason = media.idleReason;
  return { type: 'MEDIA_STATUS', requestId, status: [status] };
}

function onReceiver(client, source, json) {
  if (json.type === 'LAUNCH') {
    applications = [{ appId: json.appId, displayName: 'Default Media Receiver', sessionId: 'acc-session-1',
                      transportId: 'acc-transport-1', statusText: 'Ready',
                      namespaces: [{ name: NS.media }] }];
  } else if (json.type === 'STOP') {
    applications = applications.filter((app) => app.sessionId !== json.sessionId);
  } else if (json.type !== 'GET_STATUS') {
    return send(client, 'receiver-0', source, NS.receiver, { type: 'INVALID_REQUEST', requestId: json.requestId });
  }
  send(client, 'receiver-0', source, NS.receiver, receiverStatus(json.requestId));
}

function onMedia(client, source, destination, json) {
  const reply = (message) => send(client, destination, source, NS.media, message);
  if (json.type === 'LOAD') {
    if (failNextLoad) {
      failNextLoad = false;
      return reply({ type: 'LOAD_FAILED', requestId: json.requestId });
    }
    media.sessionId = (media.sessionId || 0) + 1;
    media.state = json.autoplay ? 'PLAYING' : 'PAUSED';
    media.currentTime = json.currentTime;
    media.idleReason = null;
  } else if (json.mediaSessionId !== media.sessionId) {
    return reply({ type: 'INVALID_REQUEST', requestId: json.requestId, reason: 'INVALID_MEDIA_SESSION_ID' });
  } else if (json.type === 'PLAY') {
    media.state = 'PLAYING';
  } else if (json.type === 'PAUSE') {
    media.state = 'PAUSED';
  } else if (json.type === 'SEEK') {
    media.currentTime = json.currentTime;
  } else if (json.type === 'STOP') {
    media.state = 'IDLE';
    media.idleReason = 'CANCELLED';
  } else if (json.type !== 'GET_STATUS') {
    return reply({ type: 'INVALID_REQUEST', requestId: json.requestId });
  }
  reply(mediaStatus(json.requestId));
}

server.on('message', (client, source, destination, namespace, data) => {
  lastClient = client;
  process.stdout.write(`RECV ${namespace} ${source} ${destination} ${data}\n`);
  const json = JSON.parse(data);
  if (namespace === NS.connection) {
    const link = `${client}|${source}|${destination}`;
    if (json.type === 'CONNECT') links.add(link);
    if (json.type === 'CONNECT' && destination !== 'receiver-0') appSender = source;
    if (json.type === 'CLOSE') links.delete(link);
  } else if (namespace === NS.heartbeat) {
    if (json.type === 'PING') send(client, destination, source, NS.heartbeat, { type: 'PONG' });
  } else if (namespace === NS.receiver) {
    onReceiver(client, source, json);
  } else if (namespace === NS.media && links.has(`${client}|${source}|${destination}`)) {
    onMedia(client, source, destination, json);
  }
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const command = JSON.parse(line);
  if (command.event === 'LOAD_FAILED') failNextLoad = true;
  if (command.event === 'CLOSE' && lastClient && appSender) {
    send(lastClient, 'acc-transport-1', appSender, NS.connection, { type: 'CLOSE' });
  }
  process.stdout.write(`DONE ${command.event}\n`);
});
process.stdin.on('end', () => process.exit(0));

// The package loads its schema asynchronously: announce the port only once a message can be encoded.
server.listen(0, '127.0.0.1', function waitForSchema() {
  try {
    protocol.CastMessage.serialize({ protocolVersion: 0, sourceId: 'a', destinationId: 'b', namespace: 'c',
                                     payloadType: 0, payloadUtf8: '{}' });
  } catch (error) {
    return setTimeout(waitForSchema, 10);
  }
  process.stdout.write(`LISTENING ${server.server.address().port}\n`);
});
