// Writes signing vectors made by the exchange's published clients (@polymarket/clob-client-v2,
// @polymarket/builder-relayer-client) and viem, for the C++ tests to match byte for byte.
// Test-only: not shipped, not run by CI. Usage: npm ci && npm run generate
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import {
  createWalletClient, http, getCreate2Address, keccak256, encodePacked, encodeFunctionData, parseAbi, hashTypedData,
} from 'viem';
import { privateKeyToAccount } from 'viem/accounts';
import { polygon } from 'viem/chains';
import {
  OrderBuilder, OrderType, Side, createL1Headers, createL2Headers, orderToJsonV2,
} from '@polymarket/clob-client-v2';

const require = createRequire(import.meta.url);
const derive = require('@polymarket/builder-relayer-client/dist/builder/derive.js');
const depositWallet = require('@polymarket/builder-relayer-client/dist/builder/deposit-wallet.js');
const { createAbstractSigner } = require('@polymarket/builder-abstract-signer');

const CHAIN = 137;
const DEPOSIT_FACTORY = '0x00000000000Fb5C9ADea0298D729A0CB3823Cc07';
const DEPOSIT_IMPLEMENTATION = '0x58CA52ebe0DadfdF531Cde7062e76746de4Db1eB';
const DEPOSIT_BEACON = '0x7A18EDfe055488A3128f01F563e5B479D92ffc3a';
const PROXY_FACTORY = '0xaB45c5A4B0c941a2F231C04C3f49182e1A254052';
const SAFE_FACTORY = '0xaacFeEa03eb1561C4e67d661e40682Bd20E3541b';

const KEYS = [
  '0x0000000000000000000000000000000000000000000000000000000000000001',
  '0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318',
  '0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80',
];

const walletClient = (key) =>
  createWalletClient({ account: privateKeyToAccount(key), chain: polygon, transport: http('http://127.0.0.1:9') });

function wallets(address) {
  return {
    EOA: address,
    DEPOSIT_BEACON: derive.deriveBeaconDepositWallet(address, DEPOSIT_FACTORY, DEPOSIT_BEACON),
    DEPOSIT_UUPS: derive.deriveUupsDepositWallet(address, DEPOSIT_FACTORY, DEPOSIT_IMPLEMENTATION),
    POLY_PROXY: derive.deriveProxyWallet(address, PROXY_FACTORY),
    GNOSIS_SAFE: derive.deriveSafe(address, SAFE_FACTORY),
  };
}

// The client draws the salt from Math.random() × Date.now() and stamps Date.now(): pin both.
async function withPinnedTime(nowMs, fraction, fn) {
  const realNow = Date.now;
  const realRandom = Math.random;
  Date.now = () => nowMs;
  Math.random = () => fraction;
  try {
    return await fn();
  } finally {
    Date.now = realNow;
    Math.random = realRandom;
  }
}

const TOKEN_A = '71321045679252212594626385532706912750332728571942532289631379312455583992563';
const TOKEN_B = '52114319501245915516055106046884209969926127482827954674443846427813813222426';

const ORDER_CASES = [
  { name: 'v2-eoa-buy', key: 0, kind: 'EOA', type: 0, version: 2, negRisk: false, side: 'BUY', price: 0.55, size: 10, tick: '0.01', token: TOKEN_A },
  { name: 'v2-eoa-sell', key: 0, kind: 'EOA', type: 0, version: 2, negRisk: false, side: 'SELL', price: 0.55, size: 10, tick: '0.01', token: TOKEN_A },
  { name: 'v2-negrisk-proxy-buy', key: 1, kind: 'POLY_PROXY', type: 1, version: 2, negRisk: true, side: 'BUY', price: 0.333, size: 7.777, tick: '0.001', token: TOKEN_B },
  { name: 'v2-safe-sell-builder', key: 2, kind: 'GNOSIS_SAFE', type: 2, version: 2, negRisk: false, side: 'SELL', price: 0.1, size: 100, tick: '0.1', token: '1234', builder: '0x' + 'ab'.repeat(32) },
  { name: 'v2-negrisk-deposit-sell', key: 1, kind: 'DEPOSIT_UUPS', type: 3, version: 2, negRisk: true, side: 'SELL', price: 0.0025, size: 1000, tick: '0.0025', token: TOKEN_A },
  { name: 'v3-eoa-buy', key: 0, kind: 'EOA', type: 0, version: 3, negRisk: false, side: 'BUY', price: 0.42, size: 12.34, tick: '0.01', token: TOKEN_B },
  { name: 'v3-proxy-sell', key: 1, kind: 'POLY_PROXY', type: 1, version: 3, negRisk: false, side: 'SELL', price: 0.905, size: 5, tick: '0.005', token: TOKEN_A },
  { name: 'v3-safe-buy-builder', key: 2, kind: 'GNOSIS_SAFE', type: 2, version: 3, negRisk: false, side: 'BUY', price: 0.0001, size: 50000, tick: '0.0001', token: TOKEN_B, builder: '0x' + '01'.repeat(32) },
  { name: 'v3-deposit-beacon-buy', key: 0, kind: 'DEPOSIT_BEACON', type: 3, version: 3, negRisk: false, side: 'BUY', price: 0.333, size: 7.777, tick: '0.001', token: TOKEN_A },
  { name: 'v3-deposit-uups-sell', key: 2, kind: 'DEPOSIT_UUPS', type: 3, version: 3, negRisk: false, side: 'SELL', price: 0.77, size: 20, tick: '0.01', token: TOKEN_B },
];

async function orderVector(c, index) {
  const client = walletClient(KEYS[c.key]);
  const funder = wallets(client.account.address)[c.kind];
  const nowMs = 1767225600000 + index * 7919;
  const fraction = 0.123456789 + index / 97;
  const builder = new OrderBuilder(client, CHAIN, c.type, funder);
  const order = await withPinnedTime(nowMs, fraction, () =>
    builder.buildOrder(
      { tokenID: c.token, price: c.price, size: c.size, side: c.side === 'BUY' ? Side.BUY : Side.SELL, builderCode: c.builder },
      { tickSize: c.tick, negRisk: c.negRisk },
      c.version,
    ));
  const payload = orderToJsonV2(order, 'owner-api-key', OrderType.GTC, false, false);
  return {
    name: c.name,
    key: KEYS[c.key],
    tokenId: c.token,
    side: c.side,
    price: c.price,
    size: c.size,
    tick: c.tick,
    negRisk: c.negRisk,
    versao: c.version === 3 ? 'v2' : 'v1',
    signatureType: c.type,
    funder,
    builder: c.builder ?? '',
    salt: order.salt,
    timestamp: order.timestamp,
    body: JSON.stringify(payload),
  };
}

// Amounts of every allowed tick over prices on and off the grid and sizes with up to four decimals.
async function roundingTable() {
  const client = walletClient(KEYS[0]);
  const builder = new OrderBuilder(client, CHAIN, 0);
  const ticks = { '0.1': [0.1, 0.5, 0.9, 0.35], '0.01': [0.01, 0.55, 0.99, 0.333, 0.015], '0.005': [0.005, 0.125, 0.995, 0.3333],
    '0.0025': [0.0025, 0.4975, 0.9975, 0.12345], '0.001': [0.001, 0.333, 0.999, 0.0005, 0.6667], '0.0001': [0.0001, 0.1234, 0.9999, 0.55555] };
  const sizes = [10, 7.777, 5, 123.456, 0.01, 1000.5, 33.33, 3.14159, 99999.99, 0.019];
  const rows = [];
  for (const [tick, prices] of Object.entries(ticks))
    for (const price of prices)
      for (const size of sizes)
        for (const side of ['BUY', 'SELL']) {
          const order = await withPinnedTime(1767225600000, 0.5, () =>
            builder.buildOrder({ tokenID: '1', price, size, side: side === 'BUY' ? Side.BUY : Side.SELL }, { tickSize: tick, negRisk: false }, 2));
          rows.push({ tick, price, size, side, makerAmount: order.makerAmount, takerAmount: order.takerAmount });
        }
  return rows;
}

// Contract calls of deposit-wallet batches (viem's ABI encoder) and the batches themselves, signed by the
// relayer client's own request builder, with the EIP-712 digest viem computes.
const CONTRACTS = {
  collateral: '0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB',
  conditionalTokens: '0x4D97DCd97eC945f40cF65F87097ACe5EA0476045',
  negRiskAdapter: '0xd91E80cF2E7be2e162c6513ceD06f1dD0dA35296',
  exchangeV3: '0xe3333700cA9d93003F00f0F71f8515005F6c00Aa',
};
const CALL_ABI = parseAbi([
  'function merge(bytes31 conditionId, uint256 amount)',
  'function mergePositions(address collateralToken, bytes32 parentCollectionId, bytes32 conditionId, uint256[] partition, uint256 amount)',
  'function setApprovalForAll(address operator, bool approved)',
  'function approve(address spender, uint256 amount)',
]);
const CONDITION = '0x' + 'c0ffee'.repeat(10) + '1200';
const MAX = (1n << 256n) - 1n;

function relayerCalls() {
  const rows = [
    { name: 'merge-v2', fn: 'merge', args: [CONDITION.slice(0, 64), 12000000n], conditionId: CONDITION, amount: '12000000' },
    { name: 'merge-positions', fn: 'mergePositions', args: [CONTRACTS.collateral, '0x' + '00'.repeat(32), CONDITION, [1n, 2n], 12345678n],
      collateral: CONTRACTS.collateral, conditionId: CONDITION, amount: '12345678' },
    { name: 'approve-adapter', fn: 'setApprovalForAll', args: [CONTRACTS.negRiskAdapter, true], operator: CONTRACTS.negRiskAdapter },
    { name: 'approve-collateral', fn: 'approve', args: [CONTRACTS.exchangeV3, MAX], spender: CONTRACTS.exchangeV3, amount: MAX.toString() },
  ];
  return rows.map(({ fn, args, ...row }) => ({ ...row, data: encodeFunctionData({ abi: CALL_ABI, functionName: fn, args }) }));
}

async function relayerBatches(calls) {
  const byName = Object.fromEntries(calls.map((c) => [c.name, c.data]));
  const cases = [
    { key: 1, nonce: '0', deadline: '1767226200', calls: [['approve-adapter', CONTRACTS.conditionalTokens], ['merge-positions', CONTRACTS.negRiskAdapter]] },
    { key: 2, nonce: '41', deadline: '1800000600', calls: [['merge-v2', CONTRACTS.negRiskAdapter]] },
    { key: 0, nonce: '7', deadline: '1767226800', calls: [['approve-collateral', CONTRACTS.collateral], ['approve-adapter', CONTRACTS.conditionalTokens]] },
    { key: 0, nonce: '8', deadline: '1767226800', calls: [] },
  ];
  const rows = [];
  for (const c of cases) {
    const client = walletClient(KEYS[c.key]);
    const wallet = wallets(client.account.address).DEPOSIT_UUPS;
    const batchCalls = c.calls.map(([name, target]) => ({ target, value: '0', data: byName[name] }));
    const request = await depositWallet.buildDepositWalletBatchRequest(createAbstractSigner(CHAIN, client),
      { from: client.account.address, chainId: CHAIN, walletAddress: wallet, nonce: c.nonce, deadline: c.deadline, calls: batchCalls },
      { DepositWalletFactory: DEPOSIT_FACTORY });
    const digest = hashTypedData({
      domain: { name: 'DepositWallet', version: '1', chainId: CHAIN, verifyingContract: wallet },
      types: {
        Call: [{ name: 'target', type: 'address' }, { name: 'value', type: 'uint256' }, { name: 'data', type: 'bytes' }],
        Batch: [{ name: 'wallet', type: 'address' }, { name: 'nonce', type: 'uint256' }, { name: 'deadline', type: 'uint256' }, { name: 'calls', type: 'Call[]' }],
      },
      primaryType: 'Batch',
      message: { wallet, nonce: BigInt(c.nonce), deadline: BigInt(c.deadline), calls: batchCalls.map((b) => ({ ...b, value: 0n })) },
    });
    rows.push({ key: KEYS[c.key], wallet, chainId: CHAIN, nonce: c.nonce, deadline: c.deadline, calls: batchCalls, digest, request });
  }
  return rows;
}

async function main() {
  const addresses = KEYS.map((key) => ({ key, address: privateKeyToAccount(key).address }));
  const walletRows = KEYS.map((key) => ({ key, wallets: wallets(privateKeyToAccount(key).address) }));

  // The proxy init code hash the relayer client ships, to pin the init code we assemble ourselves.
  const constants = require('@polymarket/builder-relayer-client/dist/constants/index.js');

  const orders = [];
  for (const [i, c] of ORDER_CASES.entries()) orders.push(await orderVector(c, i));

  const l1 = [];
  for (const [i, key] of KEYS.entries())
    for (const [timestamp, nonce] of [[1767225600, 0], [1800000000 + i, 7]]) {
      const headers = await createL1Headers(walletClient(key), CHAIN, nonce, timestamp);
      l1.push({ key, timestamp, nonce, headers });
    }

  const secrets = ['c2VjcmV0LWtleS1mb3ItdGVzdHMtb25seS0xMjM0NTY3OA', 'c2VjcmV0LWtleS1mb3ItdGVzdHMtb25seS0xMjM0NTY3OA==',
    'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8', '-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_', '+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/'];
  const requests = [
    { method: 'GET', requestPath: '/balance-allowance' },
    { method: 'DELETE', requestPath: '/order', body: '{"orderID":"0x7c3e9f0bd3e1b2c4a1b9f5d6e7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6"}' },
    { method: 'GET', requestPath: '/data/orders' },
    { method: 'POST', requestPath: '/order', body: orders[0].body },
  ];
  const l2 = [];
  for (const [i, secret] of secrets.entries())
    for (const r of requests) {
      const timestamp = 1767225600 + i;
      const headers = await createL2Headers(walletClient(KEYS[i % KEYS.length]), { key: `api-key-${i}`, secret, passphrase: `pass-${i}` }, r, timestamp);
      l2.push({ key: KEYS[i % KEYS.length], secret, apiKey: `api-key-${i}`, passphrase: `pass-${i}`, timestamp, ...r, body: r.body ?? '', headers });
    }

  const personal = [];
  for (const key of KEYS) {
    const account = privateKeyToAccount(key);
    const message = `Velkor bind\nwallet: ${wallets(account.address).POLY_PROXY.toLowerCase()}\nnickname: trader_${key.slice(-4)}`;
    personal.push({ key, message, signature: await account.signMessage({ message }) });
  }

  const create2 = {
    proxyInitCodeHash: constants.PROXY_INIT_CODE_HASH,
    safeInitCodeHash: constants.SAFE_INIT_CODE_HASH,
    example: getCreate2Address({ from: PROXY_FACTORY, salt: keccak256(encodePacked(['address'], [addresses[0].address])), bytecodeHash: constants.PROXY_INIT_CODE_HASH }),
  };

  const calls = relayerCalls();
  const relayer = { calls, batches: await relayerBatches(calls) };

  const out = {
    generator: Object.fromEntries(['@polymarket/clob-client-v2', '@polymarket/builder-relayer-client', 'viem'].map((name) =>
      [name, JSON.parse(readFileSync(new URL(`./node_modules/${name}/package.json`, import.meta.url))).version])),
    addresses, wallets: walletRows, create2, orders, l1, l2, personal, rounding: await roundingTable(), relayer,
  };
  process.stdout.write(JSON.stringify(out, null, 1) + '\n');
}

main().catch((e) => { console.error(e); process.exit(1); });
