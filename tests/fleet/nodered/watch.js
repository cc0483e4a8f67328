// Watches a station on the broker and Node-RED's debug feed; exits 0 once the station's D0
// has switched and an input change of the station has reached the debug feed.
//   node watch.js NODE_MODULES BROKER_URL STATION NODERED_PORT PORT_TOOL ARG...
// It grounds or opens pin 12 (status bit 5) of the simulated port with
// "PORT_TOOL ARG... write 0x379 N".
'use strict';
const {execFileSync} = require('child_process');
const [modules, brokerUrl, station, noderedPort, portTool, ...portArgs] = process.argv.slice(2);
const mqtt = require(modules + '/mqtt');
const WebSocket = require(modules + '/ws');

function switchPin12() {
    const status = parseInt(execFileSync(portTool, [...portArgs, 'read', '0x379']).toString(), 10);
    execFileSync(portTool, [...portArgs, 'write', '0x379', String(status ^ 0x20)]);
    console.log(`status ${status} -> ${status ^ 0x20}`);
}

const deadline = setTimeout(() => fail('no answer within the deadline'), 120000);
let firstD0 = null;
let d0Switched = false;
let flips = 0; // pin 12 changes made so far
let inputChangeReached = false;
let flipper = null;
function fail(why) {
    console.error('FAIL: ' + why);
    process.exit(1);
}
function done() {
    if (d0Switched && inputChangeReached) {
        clearTimeout(deadline);
        console.log('PASS: D0 switched and an input change reached the flow');
        process.exit(0);
    }
}

const client = mqtt.connect(brokerUrl);
client.on('connect', () => client.subscribe(`velumor/${station}/output/d0`, {qos: 1}));
client.on('message', (topic, payload) => {
    const value = payload.toString();
    if (firstD0 === null) {
        firstD0 = value;
        console.log(`D0 is ${value}`);
    } else if (value !== firstD0 && !d0Switched) {
        d0Switched = true;
        console.log(`D0 switched to ${value}`);
        done();
    }
});

// The debug feed only carries what happens after it is subscribed: the retained inputs the
// flow received at its start may have gone by. So pin 12 is changed, again every second,
// until a change of it reaches the feed.
function listen() {
    const ws = new WebSocket(`ws://127.0.0.1:${noderedPort}/comms`);
    ws.on('error', () => setTimeout(listen, 250)); // Node-RED is still starting
    ws.on('open', () => {
        ws.send(JSON.stringify({subscribe: 'debug'}));
        if (!flipper)
            flipper = setInterval(() => { switchPin12(); flips++; }, 1000);
    });
    ws.on('message', (raw) => {
        let events = JSON.parse(raw.toString());
        if (!Array.isArray(events))
            events = [events];
        for (const event of events) {
            if (event.topic !== 'debug' || !event.data)
                continue;
            const topic = event.data.topic || '';
            if (!topic.startsWith(`velumor/${station}/input/`))
                continue;
            console.log(`debug: ${topic} ${event.data.msg}`);
            // A retained copy is the state before; a change comes live.
            const live = !/"retain":true/.test(String(event.data.msg));
            if (flips > 0 && live && topic.endsWith('/pin12')) {
                inputChangeReached = true;
                clearInterval(flipper);
                done();
            }
        }
    });
}
listen();
