// Sums up a CPU profile that run-page.mjs --cpu-profile recorded: the functions with the most
// time of their own and the most time with their callees, in milliseconds and in per cent of
// the samples counted.
//
//   node profile-summary.mjs PROFILE [--within NAME] [--without NAME] [--top N]
//
// --within counts only the samples taken inside a function whose name contains NAME (NAME,NAME:
// inside both; e.g.
// "timeFrames": the bench's frames alone), so that the rest of the run does not hide them;
// --without leaves out the samples inside a function whose name contains NAME (or one of
// several names, NAME,NAME).
import fs from 'node:fs';

const args = process.argv.slice(2);
let file = null;
let within = null;
let without = null;
let top = 30;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--within') within = args[++i];
  else if (args[i] === '--without') without = args[++i];
  else if (args[i] === '--top') top = Number(args[++i]);
  else file = args[i];
}
if (!file) {
  console.error('profile-summary: no profile given');
  process.exit(2);
}
const profile = JSON.parse(fs.readFileSync(file, 'utf8'));
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
const parent = new Map();
for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n.id);
const nameOf = (n) => n.callFrame.functionName || `(anonymous ${n.callFrame.url.split('/').pop()})`;

const self = new Map();
const total = new Map();
let counted = 0;
profile.samples.forEach((id, i) => {
  const ms = (profile.timeDeltas[i + 1] ?? profile.timeDeltas[i] ?? 0) / 1000;
  const stack = [];
  for (let at = id; at !== undefined; at = parent.get(at)) stack.push(nameOf(byId.get(at)));
  if (within && !within.split(",").every((w) => stack.some((name) => name.includes(w)))) return;
  if (without && stack.some((name) => without.split(",").some((w) => name.includes(w)))) return;
  counted += ms;
  self.set(stack[0], (self.get(stack[0]) || 0) + ms);
  for (const name of new Set(stack)) total.set(name, (total.get(name) || 0) + ms);
});

const show = (title, table) => {
  console.log(`${title} (of ${counted.toFixed(1)} ms${within ? ` inside ${within}` : ''}${without ? ` but ${without}` : ''}):`);
  [...table.entries()].sort((a, b) => b[1] - a[1]).slice(0, top).forEach(([name, ms]) => {
    console.log(`  ${ms.toFixed(1).padStart(9)} ms ${(100 * ms / counted).toFixed(1).padStart(5)} %  ${name}`);
  });
};
show('own time', self);
show('with callees', total);
