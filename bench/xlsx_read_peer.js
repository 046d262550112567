// Peer of the XLSX read benchmark: the npm xlsx package reading the first sheet into rows of displayed
// texts (sheet_to_json with raw: false). Prints the processor seconds the read took (start-up excluded).
const XLSX = require("xlsx");

const start = process.cpuUsage();
const workbook = XLSX.readFile(process.argv[2]);
const sheet = workbook.Sheets[workbook.SheetNames[0]];
const rows = XLSX.utils.sheet_to_json(sheet, { header: 1, raw: false, defval: "" });
const used = process.cpuUsage(start);
const seconds = (used.user + used.system) / 1e6;
if (rows.length === 0) process.exit(1);
console.log(seconds.toFixed(6));
