import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // account client errors: sign-up limited by the service's operator, TLS failures
  ['此账号服务只允许指定的邮箱注册，请使用已获准的邮箱或联系服务管理员。', 'This account service accepts new accounts only for listed addresses. Use an approved address or contact the service’s administrator.', 'このアカウントサービスでは、登録済みのアドレスのみ新しいアカウントを作成できます。許可されたアドレスを使うか、サービスの管理者にお問い合わせください。', '이 계정 서비스는 지정된 주소로만 새 계정을 만들 수 있습니다. 허용된 주소를 사용하거나 서비스 관리자에게 문의하세요.', '此帳號服務只允許指定的電子郵件註冊，請使用已獲准的電子郵件或聯絡服務管理員。', 'Este servicio de cuentas solo admite cuentas nuevas de direcciones autorizadas. Usa una dirección autorizada o contacta con el administrador del servicio.', 'Este serviço de contas só aceita novas contas de endereços autorizados. Use um endereço autorizado ou fale com o administrador do serviço.', 'Ce service de comptes n’accepte de nouveaux comptes que pour les adresses autorisées. Utilisez une adresse autorisée ou contactez l’administrateur du service.', 'Dịch vụ tài khoản này chỉ cho phép tạo tài khoản mới với các địa chỉ được chấp thuận. Hãy dùng địa chỉ được chấp thuận hoặc liên hệ quản trị viên dịch vụ.'],
  ['无法与服务器建立安全连接：服务器证书未通过验证。', 'Could not make a secure connection: the server’s certificate was not accepted.', '安全な接続を確立できません。サーバーの証明書が検証に失敗しました。', '보안 연결을 만들 수 없습니다. 서버 인증서가 검증되지 않았습니다.', '無法與伺服器建立安全連線：伺服器憑證未通過驗證。', 'No se pudo establecer una conexión segura: no se aceptó el certificado del servidor.', 'Não foi possível estabelecer uma conexão segura: o certificado do servidor não foi aceito.', 'Impossible d’établir une connexion sécurisée : le certificat du serveur n’a pas été accepté.', 'Không thể tạo kết nối an toàn: chứng chỉ của máy chủ không được chấp nhận.'],
];

/** Texts of the vocabulary sync and the account service's operator settings. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
