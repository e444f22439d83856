import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  ['许可信息', 'Licences', 'ライセンス情報', '라이선스 정보', '授權資訊', 'Licencias', 'Licenças', 'Licences', 'Thông tin giấy phép'],
  ['{name} 是自由软件，依据 {license} 许可证发布。', '{name} is free software, released under {license}.', '{name} は {license} のもとで公開されている自由ソフトウェアです。', '{name}은(는) {license} 라이선스로 배포되는 자유 소프트웨어입니다.', '{name} 是自由軟體，依據 {license} 授權條款發布。', '{name} es software libre, publicado bajo la licencia {license}.', '{name} é software livre, publicado sob a licença {license}.', '{name} est un logiciel libre, publié sous la licence {license}.', '{name} là phần mềm tự do, phát hành theo giấy phép {license}.'],
  ['许可证全文', 'Full licence text', 'ライセンス全文', '라이선스 전문', '授權條款全文', 'Texto completo de la licencia', 'Texto completo da licença', 'Texte complet de la licence', 'Toàn văn giấy phép'],
  ['程序与数据', 'Programs and data', 'プログラムとデータ', '프로그램 및 데이터', '程式與資料', 'Programas y datos', 'Programas e dados', 'Programmes et données', 'Chương trình và dữ liệu'],
  ['界面使用的 npm 软件包', 'npm packages in the interface', 'インターフェースで使われている npm パッケージ', '인터페이스에 사용된 npm 패키지', '介面使用的 npm 套件', 'Paquetes npm de la interfaz', 'Pacotes npm da interface', 'Paquets npm de l’interface', 'Các gói npm trong giao diện'],
  ['Lumaread 及其附带的程序和数据所适用的许可证。', 'The licences of Lumaread and of the programs and data it comes with.', 'Lumaread と同梱のプログラム・データに適用されるライセンスです。', 'Lumaread와 함께 제공되는 프로그램 및 데이터의 라이선스입니다.', 'Lumaread 及其附帶的程式和資料所適用的授權條款。', 'Las licencias de Lumaread y de los programas y datos que incluye.', 'As licenças do Lumaread e dos programas e dados que o acompanham.', 'Les licences de Lumaread et des programmes et données qui l’accompagnent.', 'Giấy phép của Lumaread cùng các chương trình và dữ liệu đi kèm.'],
  ['查看', 'View', '表示', '보기', '檢視', 'Ver', 'Ver', 'Afficher', 'Xem'],
];

/** Texts of the Licences dialog, its General settings entry and the words page footer. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
