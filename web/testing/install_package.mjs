// Installs the npm package from its tarball ($ONDEL_PACKAGE) into an empty
// folder ($ONDEL_WEB_BUILD/installed), as a user would, for the tests that
// import it by name; checks that the tarball holds what package.json names.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { installedDir } from './installed.mjs';

const tarball = process.env.ONDEL_PACKAGE;
if (!tarball || !existsSync(tarball)) {
  console.error(`install_package: no package tarball at ${tarball} (build the ondel_web_package target)`);
  process.exit(1);
}
const dir = installedDir();
rmSync(dir, { recursive: true, force: true });
mkdirSync(dir, { recursive: true });
writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'ondel-install-check', private: true, type: 'module' }));
// The package has no dependencies: nothing is fetched.
execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--silent', tarball], {
  cwd: dir,
  stdio: 'inherit',
});
const installed = join(dir, 'node_modules', 'ondel-modem');
// The plain build is there only when the package was built with it.
const missing = ['package.json', 'README.md', 'ondel.mjs', 'ondel.d.ts', 'receiver-worklet.js',
  'ondel-core-simd.mjs', 'ondel-core-simd.wasm']
  .filter((f) => !existsSync(join(installed, f)));
if (existsSync(join(installed, 'ondel-core.mjs')) !== existsSync(join(installed, 'ondel-core.wasm'))) {
  missing.push('one half of the plain build');
}
if (missing.length > 0) {
  console.error(`install_package: the installed package lacks ${missing.join(', ')}`);
  process.exit(1);
}
// Imported by name from inside the folder, as the user's code would.
writeFileSync(join(dir, 'use.mjs'), "export * from 'ondel-modem';\n");
console.log(`install_package: ${tarball} installed into ${dir}`);
