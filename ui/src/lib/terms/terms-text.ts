// The terms of use in the three languages the terms dialog offers. Text between ** is shown in bold.
import type { TermsLang } from './terms-prefs';

export interface TermsText {
  heading: string;
  lead: string;
  sections: { title: string; paragraphs: string[] }[];
  /** Labels of the exchange's terms, its privacy policy and its page on geographic restrictions, in that order. */
  linkLabels: [string, string, string];
  versionLabel: string;
  close: string;
  accept: string;
  checkbox: string;
  checkboxLink: string;
  acceptedAt: string;
  blocked: string;
}

/** The terms languages in display order. */
export const kTermsLanguages: readonly { lang: TermsLang; label: string; title: string }[] = [
  { lang: 'pt', label: 'PT', title: 'Português (Brasil)' },
  { lang: 'en', label: 'EN', title: 'English' },
  { lang: 'es', label: 'ES', title: 'Español' },
];

/** Addresses of the three official sources, in the order of `linkLabels`. */
export const kTermsLinks: readonly [string, string, string] = [
  'https://polymarket.com/tos',
  'https://polymarket.com/privacy-policy',
  'https://help.polymarket.com/en/articles/geographic-restrictions',
];

const pt: TermsText = {
  heading: 'Termos de uso',
  lead: 'Leia antes de operar. O ponto 3 é o que mais afeta quem está num país restrito.',
  sections: [
    {
      title: 'O que é o Velkor',
      paragraphs: [
        'O Velkor é um programa independente para acompanhar mercados e enviar ordens à Polymarket. Ele **não é a Polymarket**, não tem vínculo com ela e **não é uma corretora**: não intermedeia, não aconselha e não executa nada por conta própria.',
        'O Velkor **não guarda dinheiro nem posições**. Seu saldo e suas posições ficam na sua conta da Polymarket e na blockchain. A sua chave privada fica no cofre do próprio aplicativo, neste dispositivo, e só serve para **assinar aqui as suas ordens**.',
      ],
    },
    {
      title: 'Você é responsável pelas suas ordens',
      paragraphs: [
        'Toda ordem sai de um comando seu — um clique, uma tecla, uma saída que você confirmou — e o resultado dela é **seu**. Atalhos e cliques únicos mandam ordens de verdade: configure-os com cuidado.',
        'Nada do que o Velkor mostra é recomendação, conselho financeiro ou promessa de resultado. Contratos de previsão são de **alto risco**: os preços mudam rápido, a liquidez pode sumir e **a perda pode ser total**. Só opere com dinheiro que você pode perder.',
      ],
    },
    {
      title: 'Restrições por país — leia com atenção',
      paragraphs: [
        'A Polymarket **bloqueia o acesso em dezenas de países e regiões** e proíbe contornar esse bloqueio (por VPN, proxy ou qualquer outro meio). Quem faz isso pode ter a conta encerrada e os **fundos congelados** por ela.',
        'O Velkor **não verifica onde você está** e não decide por você; o aviso de região que ele mostra repete o que a Polymarket informa e pode estar desatualizado.',
        'Ao aceitar, você declara que **avaliou se o uso é permitido onde você está** e assume esse risco.',
      ],
    },
    {
      title: 'Idade',
      paragraphs: ['Você declara ter **pelo menos 18 anos**, ou a idade mínima exigida onde você está, a que for maior.'],
    },
    {
      title: 'Sem garantia',
      paragraphs: [
        'O programa é fornecido **no estado em que se encontra**, sem garantia de qualquer tipo. Ele depende da internet, da Polymarket e da blockchain, que podem falhar, atrasar ou mudar sem aviso; os dados na tela podem ficar atrasados ou inconsistentes.',
        'A sua conta na Polymarket é a **fonte oficial** de saldos, ordens e posições. Na medida em que a lei permite, os autores do Velkor não respondem por perdas, ordens não executadas, executadas em preço diferente ou enviadas por engano.',
      ],
    },
    {
      title: 'Seus dados',
      paragraphs: [
        'Não há cadastro: a sua identidade é a sua carteira. A chave privada e as credenciais de negociação **nunca vão para o servidor do Velkor**; elas ficam neste dispositivo (no cofre do sistema, se você pedir).',
        'O servidor do Velkor guarda apenas o **nickname opcional**, ligado ao seu endereço público. Suas preferências de tela ficam **neste computador**.',
      ],
    },
    {
      title: 'Fontes oficiais',
      paragraphs: [
        'As regras de jurisdição mudam. Consulte sempre as fontes oficiais da Polymarket, listadas abaixo, antes de operar.',
      ],
    },
  ],
  linkLabels: ['Termos de uso da Polymarket', 'Política de privacidade da Polymarket', 'Restrições geográficas (central de ajuda)'],
  versionLabel: 'Versão do texto',
  close: 'Fechar',
  accept: 'Li e aceito',
  checkbox: 'Li e aceito os',
  checkboxLink: 'termos de uso',
  acceptedAt: 'Aceito em',
  blocked: 'Aceite os termos para continuar.',
};

const en: TermsText = {
  heading: 'Terms of use',
  lead: 'Read before trading. Point 3 is the one that matters most if you are in a restricted country.',
  sections: [
    {
      title: 'What Velkor is',
      paragraphs: [
        'Velkor is an independent program for following markets and sending orders to Polymarket. It is **not Polymarket**, has no tie to it and is **not a broker**: it does not intermediate, advise or execute anything on its own.',
        'Velkor **holds no money and no positions**. Your balance and positions stay in your Polymarket account and on the blockchain. Your private key stays in the application\'s own vault, on this device, and is used only to **sign your orders here**.',
      ],
    },
    {
      title: 'Your orders are yours',
      paragraphs: [
        'Every order comes from a command of yours — a click, a key, an exit you confirmed — and its result is **yours**. Shortcuts and single clicks send real orders: set them up with care.',
        'Nothing Velkor shows is a recommendation, financial advice or a promise of results. Prediction contracts are **high risk**: prices move fast, liquidity can vanish and **the loss can be total**. Only trade money you can afford to lose.',
      ],
    },
    {
      title: 'Country restrictions — read carefully',
      paragraphs: [
        'Polymarket **blocks access in dozens of countries and regions** and forbids getting around the block (by VPN, proxy or any other means). Doing so may get your account closed and your **funds frozen** by Polymarket.',
        'Velkor **does not check where you are** and does not decide for you; the region notice it shows repeats what Polymarket reports and may be out of date.',
        'By accepting, you declare that you **have assessed whether use is lawful where you are** and you take that risk.',
      ],
    },
    {
      title: 'Age',
      paragraphs: ['You declare that you are **at least 18 years old**, or the minimum age required where you are, whichever is higher.'],
    },
    {
      title: 'No warranty',
      paragraphs: [
        'The program is provided **as is**, without warranty of any kind. It depends on the internet, on Polymarket and on the blockchain, which may fail, lag or change without notice; the data on screen may be late or inconsistent.',
        'Your Polymarket account is the **official source** of balances, orders and positions. To the extent the law allows, Velkor\'s authors are not liable for losses, orders not filled, filled at a different price or sent by mistake.',
      ],
    },
    {
      title: 'Your data',
      paragraphs: [
        'There is no sign-up: your identity is your wallet. The private key and the trading credentials **never go to the Velkor server**; they stay on this device (in the system keychain, if you ask).',
        'The Velkor server keeps only the **optional nickname**, tied to your public address. Your screen preferences stay **on this computer**.',
      ],
    },
    {
      title: 'Official sources',
      paragraphs: ['Jurisdiction rules change. Always check Polymarket\'s official sources, listed below, before trading.'],
    },
  ],
  linkLabels: ['Polymarket terms of use', 'Polymarket privacy policy', 'Geographic restrictions (help centre)'],
  versionLabel: 'Text version',
  close: 'Close',
  accept: 'I have read and accept',
  checkbox: 'I have read and accept the',
  checkboxLink: 'terms of use',
  acceptedAt: 'Accepted on',
  blocked: 'Accept the terms to continue.',
};

const es: TermsText = {
  heading: 'Términos de uso',
  lead: 'Léelo antes de operar. El punto 3 es el que más afecta a quien está en un país restringido.',
  sections: [
    {
      title: 'Qué es Velkor',
      paragraphs: [
        'Velkor es un programa independiente para seguir mercados y enviar órdenes a Polymarket. **No es Polymarket**, no tiene vínculo con ella y **no es un bróker**: no intermedia, no aconseja y no ejecuta nada por su cuenta.',
        'Velkor **no guarda dinero ni posiciones**. Tu saldo y tus posiciones quedan en tu cuenta de Polymarket y en la blockchain. Tu clave privada queda en la bóveda de la propia aplicación, en este dispositivo, y solo sirve para **firmar aquí tus órdenes**.',
      ],
    },
    {
      title: 'Tus órdenes son tuyas',
      paragraphs: [
        'Cada orden sale de una acción tuya — un clic, una tecla, una salida que confirmaste — y su resultado es **tuyo**. Los atajos y los clics únicos envían órdenes reales: configúralos con cuidado.',
        'Nada de lo que Velkor muestra es una recomendación, un consejo financiero o una promesa de resultado. Los contratos de predicción son de **alto riesgo**: los precios cambian rápido, la liquidez puede desaparecer y **la pérdida puede ser total**. Opera solo con dinero que puedas perder.',
      ],
    },
    {
      title: 'Restricciones por país — léelo con atención',
      paragraphs: [
        'Polymarket **bloquea el acceso en decenas de países y regiones** y prohíbe eludir ese bloqueo (con VPN, proxy o cualquier otro medio). Quien lo hace puede ver su cuenta cerrada y sus **fondos congelados** por ella.',
        'Velkor **no verifica dónde estás** y no decide por ti; el aviso de región que muestra repite lo que informa Polymarket y puede estar desactualizado.',
        'Al aceptar, declaras que **evaluaste si el uso está permitido donde estás** y asumes ese riesgo.',
      ],
    },
    {
      title: 'Edad',
      paragraphs: ['Declaras tener **al menos 18 años**, o la edad mínima exigida donde estás, la que sea mayor.'],
    },
    {
      title: 'Sin garantía',
      paragraphs: [
        'El programa se ofrece **tal cual**, sin garantía de ningún tipo. Depende de internet, de Polymarket y de la blockchain, que pueden fallar, retrasarse o cambiar sin aviso; los datos en pantalla pueden quedar atrasados o inconsistentes.',
        'Tu cuenta de Polymarket es la **fuente oficial** de saldos, órdenes y posiciones. En la medida en que la ley lo permita, los autores de Velkor no responden por pérdidas, órdenes no ejecutadas, ejecutadas a otro precio o enviadas por error.',
      ],
    },
    {
      title: 'Tus datos',
      paragraphs: [
        'No hay registro: tu identidad es tu cartera. La clave privada y las credenciales de negociación **nunca van al servidor de Velkor**; quedan en este dispositivo (en la bóveda del sistema, si lo pides).',
        'El servidor de Velkor guarda solo el **apodo opcional**, vinculado a tu dirección pública. Tus preferencias de pantalla quedan **en este ordenador**.',
      ],
    },
    {
      title: 'Fuentes oficiales',
      paragraphs: ['Las reglas de jurisdicción cambian. Consulta siempre las fuentes oficiales de Polymarket, listadas abajo, antes de operar.'],
    },
  ],
  linkLabels: ['Términos de uso de Polymarket', 'Política de privacidad de Polymarket', 'Restricciones geográficas (centro de ayuda)'],
  versionLabel: 'Versión del texto',
  close: 'Cerrar',
  accept: 'He leído y acepto',
  checkbox: 'He leído y acepto los',
  checkboxLink: 'términos de uso',
  acceptedAt: 'Aceptado el',
  blocked: 'Acepta los términos para continuar.',
};

export const kTermsTexts: Readonly<Record<TermsLang, TermsText>> = { pt, en, es };

/** Splits a paragraph into plain and bold runs (text between double asterisks is bold). */
export function boldRuns(paragraph: string): { text: string; bold: boolean }[] {
  return paragraph
    .split('**')
    .map((text, i) => ({ text, bold: i % 2 === 1 }))
    .filter((run) => run.text !== '');
}
