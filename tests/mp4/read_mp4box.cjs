// Prints what mp4box.js reads from an MP4 file as one JSON line: brands, the video track's codec,
// timescale, duration, edit list and every sample's timestamps, sync flag and size.
const fs = require("fs");
const MP4Box = require("mp4box");

const data = fs.readFileSync(process.argv[2]);
const buffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
buffer.fileStart = 0;
const file = MP4Box.createFile();
let info = null;
file.onError = (e) => { console.error(String(e)); process.exit(2); };
file.onReady = (i) => { info = i; };
file.appendBuffer(buffer);
file.flush();
if (!info || info.videoTracks.length !== 1) {
    console.error("mp4box found no single video track");
    process.exit(2);
}
const track = info.videoTracks[0];
const trak = file.getTrackById(track.id);
const edits = trak.edts ? trak.edts.elst.entries : [];
console.log(JSON.stringify({
    brands: info.brands,
    codec: track.codec,
    timescale: track.timescale,
    duration: track.duration,
    movieTimescale: info.timescale,
    movieDuration: info.duration,
    width: track.video.width,
    height: track.video.height,
    edits: edits.map(e => ({ segmentDuration: Number(e.segment_duration), mediaTime: Number(e.media_time) })),
    samples: trak.samples.map(s => ({ cts: s.cts, dts: s.dts, duration: s.duration, sync: !!s.is_sync, size: s.size })),
}));
